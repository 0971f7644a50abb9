// The stream object itself: its top-level list, metadata, error record,
// primitives, link bookkeeping shared by both directions, and the guards
// that keep loading safe on any bytes. Saving is in SerializeStreamSave.cpp,
// loading in SerializeStreamLoad.cpp.
#include "Serialize/SerializeStream.h"

#include "debug.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvan::kernel {

cl_Root* cl_SerializeStream::CreateInstance() { return new cl_SerializeStream; }

cl_SerializeStream::cl_SerializeStream() = default;

cl_SerializeStream::~cl_SerializeStream() {
  ClearClassMembers();
  delete[] m_pMetaData;
  m_pMetaData = nullptr;
  m_pStream = nullptr;
}

st_ObjectCreateStruct const* cl_SerializeStream::GetCreateStruct() const { return &m_cs; }

int cl_SerializeStream::Tell() {
  if (!m_pStream) return 0;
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
  if (!m_pStream) return false;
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
  m_bLinked = false;
  m_ProgressDone = 0;
  m_ProgressNext = -1;
  m_ProgressTotal = 0;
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
  if (!m_pProgress(m_pProgressContext, 0, total)) {
    CancelRun();
    return false;
  }
  m_ProgressNext = NextProgressCall(0, total);
  return true;
}

bool cl_SerializeStream::ProgressCall() {
  // Only reached with a callback: without one no call is ever due.
  m_ProgressNext = -1;
  if (!m_pProgress(m_pProgressContext, m_ProgressDone, m_ProgressTotal)) {
    CancelRun();
    return false;
  }
  m_ProgressNext = NextProgressCall(m_ProgressDone, m_ProgressTotal);
  return true;
}

bool cl_SerializeStream::ProgressEnd() {
  m_ProgressNext = -1;
  if (!m_pProgress) return true;
  int const total = m_ProgressTotal >= 0 ? m_ProgressTotal : m_ProgressDone;
  m_ProgressDone = total;
  m_ProgressTotal = total;
  if (!m_pProgress(m_pProgressContext, total, total)) {
    CancelRun();
    return false;
  }
  return true;
}

void cl_SerializeStream::CancelRun() {
  m_ProgressNext = -1;
  if (m_bSaving) {
    ErrorHandler(SE_Cancelled, "Save cancelled");
    // From here on the save writes, seeks and reports nothing more.
    m_bWriteFailed = true;
  } else {
    ErrorHandler(SE_Cancelled, "Load cancelled");
    // The load stops as one whose data ended, without that report.
    m_bReadFailed = true;
    m_bDataEndReported = true;
  }
}

bool cl_SerializeStream::Save(i_DataStream& ds) {
  BeginRun(ds, true);
  Save();
  m_bSaving = false;
  m_pStream = nullptr;
  return m_LastError == SE_None;
}

bool cl_SerializeStream::Load(i_DataStream& ds) {
  BeginRun(ds, false);
  Load();
  m_pStream = nullptr;
  return m_LastError == SE_None;
}

en_StreamingError cl_SerializeStream::GetLastError(cl_String& text) const {
  text = m_ErrorText;
  return m_LastError;
}

bool cl_SerializeStream::AddSerializeable(cl_Serializeable& object) {
  m_TopLevel.emplace_back(&object);
  return true;
}

bool cl_SerializeStream::RemoveSerializeable(cl_Serializeable& object) {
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

  if (m_LastError == SE_None) {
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
  if (!complete) m_bReadFailed = true;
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
#define ORVAN_STREAM_WRITE(Type, Write)                            \
  cl_SerializeStream& cl_SerializeStream::operator<<(Type value) { \
    if (CanWrite()) NoteWrite(m_pStream->Write, "write");          \
    return *this;                                                  \
  }

// A number travels as `Raw`, the type of the data stream's slot for it.
#define ORVAN_STREAM_NUMBER(Type, Raw, WriteSlot, ReadSlot)         \
  ORVAN_STREAM_WRITE(Type, WriteSlot(Bits<Raw>(value)))             \
  cl_SerializeStream& cl_SerializeStream::operator>>(Type& value) { \
    Raw raw{};                                                      \
    NoteRead(m_pStream && m_pStream->ReadSlot(raw));                \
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
  if (!CanWrite()) return *this;
  if constexpr (sizeof(T) == 8) {
    NoteWrite(m_pStream->WriteInt64(Bits<std::int64_t>(value)), "write");
  } else {
    NoteWrite(m_pStream->WriteInt(Bits<int>(value)), "write");
  }
  return *this;
}

template <class T>
cl_SerializeStream& cl_SerializeStream::ReadWide(T& value) {
  if constexpr (sizeof(T) == 8) {
    std::int64_t raw = 0;
    NoteRead(m_pStream && m_pStream->ReadInt64(raw));
    value = Bits<T>(raw);
  } else {
    int raw = 0;
    NoteRead(m_pStream && m_pStream->ReadInt(raw));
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
  NoteRead(m_pStream && m_pStream->ReadString(text));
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
  if (!CanWrite()) return 0;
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
  if (m_bReadFailed) return false;
  // A count below 1 means no entries, as a loop over it reads none.
  if (count <= 0 || bytesEach <= 0 || count <= Remaining() / bytesEach) return true;
  ErrorHandler(SE_BadObject, "Count %lld of %s exceeds the remaining stream data", count,
               what ? what : "entries");
  m_bReadFailed = true;
  m_bDataEndReported = true;
  return false;
}

bool cl_SerializeStream::CheckSize(long long size, char const* what) {
  if (m_bReadFailed) return false;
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
