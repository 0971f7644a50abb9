// The stream object itself: its top-level list, metadata, error record,
// primitives, link bookkeeping shared by both directions, and the guards
// that keep loading safe on any bytes. Saving is in SerializeStreamSave.cpp,
// loading in SerializeStreamLoad.cpp.
#include "Serialize/SerializeStream.h"

#include "Serialize/SerializeRun_p.h"
#include "debug.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace orvan::kernel {

cl_Root* cl_SerializeStream::CreateInstance() { return new cl_SerializeStream; }

cl_SerializeStream::cl_SerializeStream() = default;

// ---------------------------------------------------------------------------
// The run

namespace {
// Takes the run's reference on an object of the host; true when the host
// counts references on it (it was held before).
bool Hold(cl_RootRef& object) {
  bool const counted = object.GetRefCnt() > 0;
  object.AddRef(nullptr);
  return counted;
}

// Gives the run's reference back. An object that the host counted dies here
// when the run held its last reference; one that it never counted (on the
// stack, or deleted by the host itself) goes back to no reference and lives.
void LetGo(cl_RootRef& object, bool counted) {
  if (counted && object.GetRefCnt() == 1) {
    object.Release(nullptr);
  } else {
    object.ReleaseNoDelete();
  }
}
}  // namespace

class cl_SerializeStream::st_Run {
 public:
  st_Run(cl_SerializeStream& stream, i_DataStream& data, bool saving)
      : m_pStream(&stream),
        m_pData(&data),
        m_bDataCounted(Hold(data)),
        m_bStreamCounted(Hold(stream)) {
    stream.m_pRun = this;
    stream.BeginRun(data, saving);
  }
  st_Run(st_Run const&) = delete;
  st_Run& operator=(st_Run const&) = delete;
  /// However the call ends (an exception from an object's code, a thread's
  /// unwinding), the stream is left without a data stream.
  ~st_Run() { End(); }

  /// Ends the run: detaches the data stream and gives back both references,
  /// which may destroy either. The result of the run: no error recorded.
  bool End() {
    bool ok = false;
    cl_SerializeStream* const stream = std::exchange(m_pStream, nullptr);
    if (stream) {
      ok = stream->m_LastError == SE_None;
      stream->m_pStream = nullptr;
      stream->m_bSaving = false;
      stream->m_bInCallback = false;
      stream->m_pRun = nullptr;
    }
    if (i_DataStream* const data = std::exchange(m_pData, nullptr)) LetGo(*data, m_bDataCounted);
    if (stream) LetGo(*stream, m_bStreamCounted);
    return ok;
  }
  /// The stream is being destroyed: nothing of it may be touched any more.
  void Abandon() { m_pStream = nullptr; }
  bool IsAbandoned() const { return !m_pStream; }
  /// Every holder of the stream let go of it: only the run holds it.
  bool HeldByTheRunAlone() const {
    return m_pStream && m_bStreamCounted && m_pStream->GetRefCnt() == 1;
  }

 private:
  cl_SerializeStream* m_pStream;
  i_DataStream* m_pData;
  bool m_bDataCounted;
  bool m_bStreamCounted;
};

bool cl_SerializeStream::RefusedNestedRun() const {
  ORVAN_ASSERT_MSG(!m_pRun,
                   "cl_SerializeStream : Save, Load and LoadMetaData cannot run inside a save or "
                   "load of the same stream");
  return m_pRun != nullptr;
}

cl_SerializeStream::~cl_SerializeStream() {
  if (m_pRun) {
    // Only the progress callback can destroy a running stream safely: its
    // call site then leaves the run without touching the stream again. From
    // anywhere else the run would go on in a dead object.
    ORVAN_ASSERT_MSG(m_bInCallback, "cl_SerializeStream : destroyed while it saves or loads");
    m_pRun->Abandon();
  }
  ClearClassMembers();
  delete[] m_pMetaData;
  m_pMetaData = nullptr;
  m_pStream = nullptr;
}

st_ObjectCreateStruct const* cl_SerializeStream::GetCreateStruct() const { return &m_cs; }

int cl_SerializeStream::Tell() {
  if (!m_pStream) {
    RefusedInCallback();
    return 0;
  }
  int const position = m_pStream->Tell();
  if (position < 0 && !m_bSaving) {
    // Record ends are computed from positions: a load that cannot tell
    // where it is would step to made-up places, so it stops.
    NoteRead(false);
    ReportDataEnd();
  }
  if (position < 0) NoteWrite(false, "tell");
  return position;
}

bool cl_SerializeStream::Seek(int position) {
  if (!m_pStream) {
    RefusedInCallback();
    return false;
  }
  // A save whose stream failed must not move and overwrite what it wrote.
  if (m_bSaving && m_bWriteFailed) return false;
  bool const moved = m_pStream->Seek(position);
  if (!moved && !m_bSaving) {
    // A load that could not move would read on from where it was, not where
    // the save put what comes next: it stops.
    NoteRead(false);
    ReportDataEnd();
  }
  if (!moved) NoteWrite(false, "seek");
  return moved;
}

void cl_SerializeStream::BeginRun(i_DataStream& ds, bool saving) {
  m_pStream = &ds;
  m_ErrorText = "";
  m_LastError = SE_None;
  m_bSaving = saving;
  m_bWriteFailed = false;
  m_bReadFailed = false;
  m_bDataEndReported = false;
  m_ProgressDone = 0;
  m_ProgressNext = -1;
  m_ProgressTotal = 0;
}

bool cl_SerializeStream::ReportClosedStream(char const* operation) {
  if (!m_pStream || m_pStream->IsOpen()) return false;
  // Were it read, such a stream would only show as data that ends at once
  // (at position -1), which hides the cause.
  char const* const reason = m_pStream->GetErrorText();
  if (reason && *reason) {
    ErrorHandler(SE_NoStream, "%s is called with a data stream that is not open: %s", operation,
                 reason);
  } else {
    ErrorHandler(SE_NoStream, "%s is called with a data stream that is not open", operation);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Progress

namespace {
// The count of the next progress call after `done` records; -1 (never
// reached, as counts start at 1) when the next call is the last one.
int NextProgressCall(int done, int total) {
  if (done > INT_MAX - cl_SerializeStream::kProgressRecords) return -1;
  int const next = done + cl_SerializeStream::kProgressRecords;
  return total >= 0 && next >= total ? -1 : next;
}
}  // namespace

bool cl_SerializeStream::ProgressBegin(int total) {
  m_ProgressDone = 0;
  m_ProgressNext = -1;
  m_ProgressTotal = total;
  if (!m_pProgress) return true;
  if (!CallProgress(0, total)) return false;
  m_ProgressNext = NextProgressCall(0, total);
  return true;
}

bool cl_SerializeStream::ProgressCall() {
  m_ProgressNext = -1;
  if (!CallProgress(m_ProgressDone, m_ProgressTotal)) return false;
  m_ProgressNext = NextProgressCall(m_ProgressDone, m_ProgressTotal);
  return true;
}

bool cl_SerializeStream::ProgressEnd() {
  m_ProgressNext = -1;
  if (!m_pProgress) return true;
  int const total = m_ProgressTotal >= 0 ? m_ProgressTotal : m_ProgressDone;
  m_ProgressDone = total;
  m_ProgressTotal = total;
  return CallProgress(total, total);
}

bool cl_SerializeStream::CallProgress(int done, int total) {
  t_ProgressFn const callback = m_pProgress;
  // Switched off by an earlier call: the run goes on without calls.
  if (!callback) return true;
  // The frame lives on the caller's stack: it is still there when the
  // callback has destroyed this stream.
  st_Run* const run = m_pRun;
  // Detached, the data stream cannot be read, written or moved by the
  // callback; each refused use is reported (RefusedInCallback).
  i_DataStream* const attached = m_pStream;
  m_pStream = nullptr;
  m_bInCallback = true;
  bool goOn = false;
  bool threw = false;
  char thrown[256] = "";
  try {
    goOn = callback(m_pProgressContext, done, total);
  } catch (std::exception const& error) {
    threw = true;
    std::snprintf(thrown, sizeof thrown, ": %s", error.what());
  } catch (...) {
    // A foreign exception has no object that current_exception could hold:
    // above all the forced unwind of a thread that ends (pthread_exit,
    // cancellation), which must go on, or the runtime aborts the process.
    // The frame detaches the data stream on the way out.
    if (!std::current_exception()) throw;
    threw = true;
  }
  if (run && run->IsAbandoned()) throw st_Abandoned{};
  m_bInCallback = false;
  m_pStream = attached;
  if (threw) {
    CancelRun(thrown);
    return false;
  }
  // Nobody but the run holds the stream now: nobody can take what it makes.
  if (!goOn || (run && run->HeldByTheRunAlone())) {
    CancelRun();
    return false;
  }
  return true;
}

void cl_SerializeStream::CancelRun(char const* thrown) {
  m_ProgressNext = -1;
  char const* const run = m_bSaving ? "Save" : "Load";
  if (thrown) {
    ErrorHandler(SE_CallbackFailed, "%s stopped: the progress callback threw an exception%s", run,
                 thrown);
  } else {
    ErrorHandler(SE_Cancelled, "%s cancelled", run);
  }
  if (m_bSaving) {
    // From here on the save writes, seeks and reports nothing more.
    m_bWriteFailed = true;
  } else {
    // The load stops as one whose data ended, without that report.
    m_bReadFailed = true;
    m_bDataEndReported = true;
  }
}

bool cl_SerializeStream::Save(i_DataStream& ds) {
  if (RefusedNestedRun()) return false;
  st_Run run(*this, ds, true);
  try {
    Save();
  } catch (st_Abandoned const&) {
    // Destroyed by its own progress callback: nothing of this stream is left.
    return false;
  }
  return run.End();
}

bool cl_SerializeStream::Load(i_DataStream& ds) {
  if (RefusedNestedRun()) return false;
  st_Run run(*this, ds, false);
  try {
    Load();
  } catch (st_Abandoned const&) {
    return false;
  }
  return run.End();
}

en_StreamingError cl_SerializeStream::GetLastError(cl_String& text) const {
  text = m_ErrorText;
  return m_LastError;
}

bool cl_SerializeStream::AddSerializeable(cl_Serializeable& object) {
  if (RefusedInCallback()) return false;
  m_TopLevel.emplace_back(&object);
  return true;
}

bool cl_SerializeStream::RemoveSerializeable(cl_Serializeable& object) {
  if (RefusedInCallback()) return false;
  for (auto& entry : m_TopLevel) {
    if (entry.Get() == &object) {
      entry = m_TopLevel.back();
      m_TopLevel.pop_back();
      return true;
    }
  }
  return false;
}

cl_Serializeable* cl_SerializeStream::GetSerializeable(int index) const {
  if (index < 0 || index >= GetSerializeableCnt()) return nullptr;
  return m_TopLevel[static_cast<std::size_t>(index)].Get();
}

bool cl_SerializeStream::SetMetaData(void* data, unsigned int size) {
  delete[] m_pMetaData;
  m_pMetaData = nullptr;
  m_MetaDataSize = 0;
  if (data && size > 0) {
    m_pMetaData = new unsigned char[size];
    std::memcpy(m_pMetaData, data, size);
    m_MetaDataSize = size;
  }
  return true;
}

namespace {

// The text of a report: printf-style, cut at 2047 bytes.
class cl_ReportText {
 public:
  cl_ReportText(char const* format, va_list args) {
    std::vsnprintf(m_Text, sizeof m_Text, format, args);
  }
  char const* Get() const { return m_Text; }

 private:
  char m_Text[2048];
};

}  // namespace

bool cl_SerializeStream::ErrorHandler(en_StreamingError code, char const* format, ...) {
  va_list args;
  va_start(args, format);
  cl_ReportText const message(format, args);
  va_end(args);

  // A report from inside the progress callback is a refused use: the run's
  // record stays as it is.
  if (!RefusedInCallback() && m_LastError == SE_None) {
    m_ErrorText = message.Get();
    m_LastError = code;
  }
  cl_String output("\ncl_SerializeStream Error:");
  output += message.Get();
  output += "\n";
  DebugOutput(output.GetBuffer());
  return true;
}

bool cl_SerializeStream::Report(en_StreamingError code, char const* format, ...) {
  va_list args;
  va_start(args, format);
  cl_ReportText const message(format, args);
  va_end(args);
  return ErrorHandler(code, "%s", message.Get());
}

// ---------------------------------------------------------------------------
// Primitives. Unsigned values pass as their signed twins, bit for bit.

namespace {
template <class To, class From>
To Bits(From value) {
  static_assert(sizeof(To) == sizeof(From));
  To result;
  std::memcpy(&result, &value, sizeof result);
  return result;
}
}  // namespace

void cl_SerializeStream::NoteRead(bool complete) {
  // Inside the progress callback every read fails, the data stream being
  // detached; that is a refused use, not a failure of the run.
  if (!complete && !RefusedInCallback()) m_bReadFailed = true;
}

bool cl_SerializeStream::NoteWrite(bool complete, char const* what) {
  // Only a save records them: a stray write of an object's Load meets the
  // read-only body and changes nothing.
  if (complete || !m_bSaving) return true;
  if (!m_bWriteFailed) {
    m_bWriteFailed = true;
    ErrorHandler(SE_WriteFailed, "Data stream %s failed while saving", what);
  }
  return false;
}

// A write reaches the data stream only while the run can write (CanWrite)
// and records a failure; a read records one too and sets its value to what
// the data stream delivered, or to zero without a data stream.
// NoteWrite and NoteRead of a complete transfer change nothing; the
// primitives, made for every value of every object, call them only when a
// transfer failed.
#define ORVAN_STREAM_WRITE(Type, Write)                            \
  cl_SerializeStream& cl_SerializeStream::operator<<(Type value) { \
    if (CanWrite()) {                                              \
      if (!m_pStream->Write) NoteWrite(false, "write");            \
    } else {                                                       \
      RefusedInCallback();                                         \
    }                                                              \
    return *this;                                                  \
  }

// A number travels as `Raw`, the type of the data stream's slot for it.
#define ORVAN_STREAM_NUMBER(Type, Raw, WriteSlot, ReadSlot)         \
  ORVAN_STREAM_WRITE(Type, WriteSlot(Bits<Raw>(value)))             \
  cl_SerializeStream& cl_SerializeStream::operator>>(Type& value) { \
    Raw raw{};                                                      \
    if (!m_pStream || !m_pStream->ReadSlot(raw)) NoteRead(false);   \
    value = Bits<Type>(raw);                                        \
    return *this;                                                   \
  }

ORVAN_STREAM_NUMBER(signed char, char, WriteChar, ReadChar)
ORVAN_STREAM_NUMBER(unsigned char, char, WriteChar, ReadChar)
ORVAN_STREAM_NUMBER(short, short, WriteShort, ReadShort)
ORVAN_STREAM_NUMBER(unsigned short, short, WriteShort, ReadShort)
ORVAN_STREAM_NUMBER(int, int, WriteInt, ReadInt)
ORVAN_STREAM_NUMBER(unsigned int, int, WriteInt, ReadInt)
ORVAN_STREAM_NUMBER(float, float, WriteFloat, ReadFloat)
ORVAN_STREAM_NUMBER(double, double, WriteDouble, ReadDouble)
ORVAN_STREAM_NUMBER(bool, bool, WriteBool, ReadBool)

ORVAN_STREAM_WRITE(char const*, WriteCString(value))
ORVAN_STREAM_WRITE(cl_String const&, WriteString(value))
ORVAN_STREAM_WRITE(cl_UnicodeString const&, WriteUnicodeString(value))

#undef ORVAN_STREAM_NUMBER
#undef ORVAN_STREAM_WRITE

template <class T>
cl_SerializeStream& cl_SerializeStream::WriteWide(T value) {
  static_assert(sizeof(T) == 8 || sizeof(T) == 4);
  if (!CanWrite()) {
    RefusedInCallback();
    return *this;
  }
  bool written;
  if constexpr (sizeof(T) == 8) {
    written = m_pStream->WriteInt64(Bits<std::int64_t>(value));
  } else {
    written = m_pStream->WriteInt(Bits<int>(value));
  }
  if (!written) NoteWrite(false, "write");
  return *this;
}

template <class T>
cl_SerializeStream& cl_SerializeStream::ReadWide(T& value) {
  if constexpr (sizeof(T) == 8) {
    std::int64_t raw = 0;
    if (!m_pStream || !m_pStream->ReadInt64(raw)) NoteRead(false);
    value = Bits<T>(raw);
  } else {
    int raw = 0;
    if (!m_pStream || !m_pStream->ReadInt(raw)) NoteRead(false);
    value = Bits<T>(raw);
  }
  return *this;
}

cl_SerializeStream& cl_SerializeStream::operator<<(long value) { return WriteWide(value); }
cl_SerializeStream& cl_SerializeStream::operator<<(unsigned long value) { return WriteWide(value); }
cl_SerializeStream& cl_SerializeStream::operator<<(long long value) { return WriteWide(value); }
cl_SerializeStream& cl_SerializeStream::operator<<(unsigned long long value) {
  return WriteWide(value);
}
cl_SerializeStream& cl_SerializeStream::operator>>(long& value) { return ReadWide(value); }
cl_SerializeStream& cl_SerializeStream::operator>>(unsigned long& value) { return ReadWide(value); }
cl_SerializeStream& cl_SerializeStream::operator>>(long long& value) { return ReadWide(value); }
cl_SerializeStream& cl_SerializeStream::operator>>(unsigned long long& value) {
  return ReadWide(value);
}

cl_SerializeStream& cl_SerializeStream::operator>>(char* text) {
  if (text) text[0] = '\0';
  NoteRead(m_pStream && text && m_pStream->ReadCString(text));
  return *this;
}

cl_SerializeStream& cl_SerializeStream::operator>>(cl_String& text) {
  if (!m_pStream || !m_pStream->ReadString(text)) NoteRead(false);
  return *this;
}

cl_SerializeStream& cl_SerializeStream::operator>>(cl_UnicodeString& text) {
  NoteRead(m_pStream && m_pStream->ReadUnicodeString(text));
  return *this;
}

int cl_SerializeStream::ReadBuffer(unsigned char* buffer, int count) {
  if (!m_pStream) {
    NoteRead(count <= 0);
    return 0;
  }
  int const got = m_pStream->ReadBuffer(buffer, count);
  NoteRead(got >= count);
  return got;
}

int cl_SerializeStream::WriteBuffer(unsigned char* buffer, int count) {
  if (!CanWrite()) {
    RefusedInCallback();
    return 0;
  }
  int const written = m_pStream->WriteBuffer(buffer, count);
  NoteWrite(written >= count, "write");
  return written;
}

// ---------------------------------------------------------------------------
// Tagged container sizes

namespace {
constexpr unsigned int kSizeTag = 0xCA000000u;
constexpr unsigned int kSizeMask = 0x00FFFFFFu;
// The source line that reports of this check have always carried; tools that
// scan hosts' logs match on it, so it stays fixed wherever the code moves.
constexpr int kIllegalSizeLine = 1857;  // hosts match this line
}  // namespace

void cl_SerializeStream::_LocalMapSaveSize(unsigned int size) {
  *this << ((size & kSizeMask) | kSizeTag);
}

unsigned int cl_SerializeStream::_LocalMapLoadSize() {
  unsigned int value = 0;
  *this >> value;
  bool const tagged = (value & ~kSizeMask) == kSizeTag;
  ORVAN_ASSERT_AT(tagged, "illegal container size - check savegame!", kIllegalSizeLine);
  return tagged ? value & kSizeMask : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// Guards of the loader

long long cl_SerializeStream::Remaining() {
  if (!m_pStream) return 0;
  int const length = m_pStream->GetLength();
  if (length < 0) return LLONG_MAX / 4;  // cannot tell: reads will say when the data ends
  long long const left = static_cast<long long>(length) - m_pStream->Tell();
  return left > 0 ? left : 0;
}

void cl_SerializeStream::ReportDataEnd() {
  if (m_bDataEndReported) return;
  m_bDataEndReported = true;
  ErrorHandler(SE_BadObject, "Unexpected end of stream data at position %d", Tell());
}

bool cl_SerializeStream::CheckCount(long long count, int bytesEach, char const* what) {
  // After a failed read the count itself is not real.
  if (RefusedInCallback() || m_bReadFailed) return false;
  // A count below 1 means no entries, as a loop over it reads none.
  if (count <= 0 || bytesEach <= 0 || count <= Remaining() / bytesEach) return true;
  ErrorHandler(SE_BadObject, "Count %lld of %s exceeds the remaining stream data", count,
               what ? what : "entries");
  m_bReadFailed = true;
  m_bDataEndReported = true;
  return false;
}

bool cl_SerializeStream::CheckSize(long long size, char const* what) {
  if (RefusedInCallback() || m_bReadFailed) return false;
  if (size >= 0 && size <= Remaining()) return true;
  ErrorHandler(SE_BadObject, "Size %lld of %s does not fit the remaining stream data", size,
               what ? what : "data");
  m_bReadFailed = true;
  m_bDataEndReported = true;
  return false;
}

std::size_t cl_SerializeStream::ReservableCount(long long count) {
  if (count <= 0) return 0;
  auto const entries = static_cast<std::size_t>(count);
  if (m_pStream && m_pStream->GetLength() >= 0) return entries;
  return entries < kUnbackedEntries ? entries : kUnbackedEntries;
}

bool cl_SerializeStream::SkipBytes(long long count) {
  if (!CheckSize(count, "skipped data")) return false;
  Seek(Tell() + static_cast<int>(count));
  return true;
}

// ---------------------------------------------------------------------------
// Versioning queries

cl_SerializeStream::st_ClassMembers const* cl_SerializeStream::GetSerializedClassMembers(
    std::intptr_t record) const {
  auto const it = m_SubClassMap.find(reinterpret_cast<st_ObjectCreateStruct const*>(record));
  if (it == m_SubClassMap.end()) return nullptr;
  if (it->second < 0 || static_cast<std::size_t>(it->second) >= m_ClassMembers.size())
    return nullptr;
  return m_ClassMembers[static_cast<std::size_t>(it->second)];
}

unsigned int cl_SerializeStream::GetClassVersion(std::intptr_t record) const {
  if (!record) return 0;
  if (st_ClassMembers const* stored = GetSerializedClassMembers(record)) return stored->m_Version;
  return reinterpret_cast<st_ObjectCreateStruct const*>(record)->m_Version;
}

void cl_SerializeStream::ClearClassMembers() {
  for (st_ClassMembers* table : m_ClassMembers) delete table;
  m_ClassMembers.clear();
}

}  // namespace orvan::kernel
