#include "streams/FileStream.h"

#include "AtomicReplace_p.h"
#include "FileCheck_p.h"
#include "Serialize/StreamEncoding.h"
#include "debug.h"

#include <cerrno>
#include <climits>
#include <system_error>

// Only the C library's file functions are used here, so this file is the same on
// every platform; the platform's parts are behind AtomicReplace_p.h and
// FileCheck_p.h.

namespace orvan::kernel {

cl_FileStream::cl_FileStream()
    : m_pFile(nullptr),
      m_bWrite(false),
      m_bWriteFailed(false),
      m_Position(0),
      m_Length(-1),
      m_FlushedLength(-1),
      m_LastAccess(en_LastAccess::None),
      m_TempHold(-1),
      m_Error(0) {}

cl_FileStream::~cl_FileStream() { Finish(false); }

char const* cl_FileStream::NameOfClass() const { return "cl_FileStream"; }

char const* cl_FileStream::NameOfBaseClass() const { return "i_DataStream"; }

bool cl_FileStream::Open(char const* path, bool bWrite) {
  Finish(false);
  ClearError();
  if (!path) {
    RecordError(EINVAL, "open", nullptr);
    return false;
  }
  // Binary modes only: no translation of line ends, and never a process or a
  // shell between the path and the file.
  errno = 0;
  std::FILE* const file = std::fopen(path, bWrite ? "w+b" : "rb");
  if (!file) {
    RecordError(errno, "open", path);
    return false;
  }
  int length = 0;
  if (!bWrite) {
    // fopen takes a directory for reading on some systems; its reads fail.
    if (int const error = file_check::WhyNotReadable(file)) {
      std::fclose(file);
      RecordError(error, "open", path);
      return false;
    }
    // The size bounds every count read from the file. A file that cannot seek
    // (a pipe) has none; its texts are then collected as their bytes arrive.
    length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      errno = 0;
      long const end = std::ftell(file);
      if (end > static_cast<long>(INT_MAX) || std::fseek(file, 0, SEEK_SET) != 0) {
        int const error = end > static_cast<long>(INT_MAX) ? EFBIG : errno;
        std::fclose(file);
        RecordError(error, "open", path);
        return false;
      }
      if (end >= 0) length = static_cast<int>(end);
    }
    std::clearerr(file);
  }
  Adopt(file, bWrite, length);
  m_Path = path;
  return true;
}

bool cl_FileStream::OpenAtomic(char const* path) {
  Finish(false);
  ClearError();
  if (!path || !*path) {
    RecordError(EINVAL, "open", path);
    return false;
  }
  // Writers of this target that died (killed, crashed) left their temporary
  // files; nothing else would ever remove them.
  atomic_replace::RemoveAbandoned(path);
  std::string temp;
  int hold = -1;
  errno = 0;
  std::FILE* const file = atomic_replace::CreateBeside(path, temp, hold);
  if (!file) {
    RecordError(errno, "create a file beside", path);
    return false;
  }
  Adopt(file, true, 0);
  m_TargetPath = path;
  m_TempPath = std::move(temp);
  m_TempHold = hold;
  m_Path = m_TempPath;
  return true;
}

void cl_FileStream::ClearError() {
  m_Error = 0;
  m_ErrorText.clear();
}

void cl_FileStream::RecordError(int error, char const* operation, char const* path) {
  // The first failure is the cause; what fails after it mostly follows from it.
  if (m_Error != 0) return;
  // A failure that the C library gave no errno for still has a reason to show.
  m_Error = error != 0 ? error : EIO;
  m_ErrorText = operation;
  if (path && *path) {
    m_ErrorText += " '";
    m_ErrorText += path;
    m_ErrorText += "'";
  } else {
    m_ErrorText += " (no path)";
  }
  m_ErrorText += ": ";
  // Not strerror, which may share one buffer among threads.
  m_ErrorText += std::generic_category().message(m_Error);
}

void cl_FileStream::Adopt(std::FILE* file, bool bWrite, int length) {
  m_pFile = file;
  m_bWrite = bWrite;
  m_bWriteFailed = false;
  m_Position = 0;
  m_Length = length;
  m_FlushedLength = length;
  m_LastAccess = en_LastAccess::None;
}

bool cl_FileStream::Close() { return Finish(true); }

void cl_FileStream::Discard() { Finish(false); }

bool cl_FileStream::Finish(bool commit) {
  if (!m_pFile) return false;
  bool const atomic = !m_TempPath.empty();
  // fclose would flush as well, but then a failed write could not be told
  // from a failed close, and the failure would not be kept.
  bool ok = FlushWrites();
  // The bytes must be on the device before the rename makes them the target:
  // renamed first, a power loss could leave an empty or partial target.
  if (atomic && ok && commit) {
    errno = 0;
    ok = atomic_replace::SyncToDevice(m_pFile);
    if (!ok) RecordError(errno, "sync", m_Path.c_str());
  }
  errno = 0;
  if (std::fclose(m_pFile) != 0) {
    RecordError(errno, "close", m_Path.c_str());
    ok = false;
  }
  if (atomic) {
    if (ok && commit) {
      errno = 0;
      ok = atomic_replace::ReplaceTarget(m_TempPath.c_str(), m_TargetPath.c_str());
      // A failed rename leaves the temporary file; a failed sync of the
      // directory after a rename leaves nothing to remove.
      if (!ok) {
        RecordError(errno, "replace", m_TargetPath.c_str());
        atomic_replace::Remove(m_TempPath.c_str());
      }
    } else {
      atomic_replace::Remove(m_TempPath.c_str());
    }
    // Only now that the temporary file is renamed or removed: until then a
    // writer's OpenAtomic of the same target must not take it for abandoned.
    atomic_replace::ReleaseHold(m_TempHold);
    m_TempHold = -1;
    m_TempPath.clear();
    m_TargetPath.clear();
  }
  m_Path.clear();
  m_pFile = nullptr;
  m_bWrite = false;
  m_bWriteFailed = false;
  m_Position = 0;
  m_Length = -1;
  m_FlushedLength = -1;
  m_LastAccess = en_LastAccess::None;
  return ok;
}

void cl_FileStream::SwitchTo(en_LastAccess access) {
  if (m_LastAccess == en_LastAccess::Write && access != en_LastAccess::Write) {
    // Flushed here rather than by the seek below, which cannot tell a failed
    // write from a file that cannot seek. A failure leaves nothing buffered
    // and m_LastAccess at None.
    FlushWrites();
  }
  if (m_LastAccess != access && m_LastAccess != en_LastAccess::None) {
    // A seek to where we are drops the read-ahead (or flushes the write
    // buffer). On a file that cannot seek this fails harmlessly.
    std::fseek(m_pFile, 0, SEEK_CUR);
  }
  m_LastAccess = access;
}

bool cl_FileStream::FlushWrites() {
  if (m_LastAccess != en_LastAccess::Write || m_bWriteFailed) return !m_bWriteFailed;
  errno = 0;
  if (std::fflush(m_pFile) != 0 || std::ferror(m_pFile)) {
    FailWrites();
    return false;
  }
  m_FlushedLength = m_Length;
  return true;
}

void cl_FileStream::FailWrites() {
  RecordError(errno, "write", m_Path.c_str());
  m_bWriteFailed = true;
  // When the C library cannot write its buffer out it may drop all of it
  // (glibc does), although part of it may have reached the file; so the bytes
  // written so far say nothing any more, and only the file knows what it holds.
  // The seek that asks it also writes out or drops what is still buffered.
  std::clearerr(m_pFile);
  int length = m_FlushedLength;
  if (std::fseek(m_pFile, 0, SEEK_END) == 0) {
    long const end = std::ftell(m_pFile);
    if (end >= 0 && end <= static_cast<long>(INT_MAX)) length = static_cast<int>(end);
  }
  m_Length = length < 0 ? 0 : length;
  if (m_Position > m_Length) m_Position = m_Length;
  // Back to the position; on a file that cannot seek it stays wherever the
  // device left it, and only the bookkeeping above is left to go by.
  std::fseek(m_pFile, m_Position, SEEK_SET);
  std::clearerr(m_pFile);
  m_LastAccess = en_LastAccess::None;
}

// --- Typed operations: the shared encoding -----------------------------------

bool cl_FileStream::WriteUnicodeString(cl_UnicodeString const& text) {
  return encoding::WriteUnicodeString(*this, text);
}
bool cl_FileStream::WriteString(cl_String const& text) {
  return encoding::WriteString(*this, text);
}
bool cl_FileStream::WriteCString(char const* text) { return encoding::WriteCString(*this, text); }
bool cl_FileStream::WriteBool(bool value) { return encoding::WriteBool(*this, value); }
bool cl_FileStream::WriteDouble(double value) { return encoding::WriteDouble(*this, value); }
bool cl_FileStream::WriteFloat(float value) { return encoding::WriteFloat(*this, value); }
bool cl_FileStream::WriteInt(int value) { return encoding::WriteInt(*this, value); }
bool cl_FileStream::WriteShort(short value) { return encoding::WriteShort(*this, value); }
bool cl_FileStream::WriteInt64(std::int64_t value) { return encoding::WriteInt64(*this, value); }
bool cl_FileStream::WriteChar(char value) { return encoding::WriteChar(*this, value); }

bool cl_FileStream::ReadUnicodeString(cl_UnicodeString& text) {
  return encoding::ReadUnicodeString(*this, text);
}
bool cl_FileStream::ReadString(cl_String& text) { return encoding::ReadString(*this, text); }
bool cl_FileStream::ReadCString(char* text) { return encoding::ReadCString(*this, text); }
bool cl_FileStream::ReadBool(bool& value) { return encoding::ReadBool(*this, value); }
bool cl_FileStream::ReadDouble(double& value) { return encoding::ReadDouble(*this, value); }
bool cl_FileStream::ReadFloat(float& value) { return encoding::ReadFloat(*this, value); }
bool cl_FileStream::ReadInt(int& value) { return encoding::ReadInt(*this, value); }
bool cl_FileStream::ReadShort(short& value) { return encoding::ReadShort(*this, value); }
bool cl_FileStream::ReadInt64(std::int64_t& value) { return encoding::ReadInt64(*this, value); }
bool cl_FileStream::ReadChar(char& value) { return encoding::ReadChar(*this, value); }

// --- Raw transfer and position -------------------------------------------------

int cl_FileStream::ReadBuffer(unsigned char* buffer, int count) {
  if (!m_pFile || count <= 0) return 0;
  ORVAN_ASSERT(buffer);
  if (!buffer) return 0;
  SwitchTo(en_LastAccess::Read);
  auto const n = static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(count), m_pFile));
  // A read error shows in the short count already; cleared, so that the error
  // flag seen after a write always means that the write failed.
  if (std::ferror(m_pFile)) std::clearerr(m_pFile);
  m_Position += n;
  // A file that grew since it was opened (or a device that reports no bytes but
  // delivers some) never leaves the position beyond the length.
  if (m_Length >= 0 && m_Position > m_Length) m_Length = m_Position;
  return n;
}

int cl_FileStream::WriteBuffer(unsigned char* buffer, int count) {
  if (!m_pFile || !m_bWrite || count <= 0) return 0;
  ORVAN_ASSERT(buffer);
  if (!buffer) return 0;
  if (m_bWriteFailed) return 0;
  if (m_Position > INT_MAX - count) {
    // Nothing was lost yet, but the file will lack these bytes.
    RecordError(EFBIG, "write", m_Path.c_str());
    m_bWriteFailed = true;
    return 0;
  }
  SwitchTo(en_LastAccess::Write);
  int const start = m_Position;
  errno = 0;
  auto const n = static_cast<int>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), m_pFile));
  // A full count alone proves nothing: glibc returns one when the flush of a
  // line-buffered file fails, and only the error flag tells.
  if (n != count || std::ferror(m_pFile)) {
    FailWrites();
    // Of these bytes the file holds those below its end, and never all of them,
    // since the write failed. The position follows the ones it holds.
    int const upper = n < count ? n : count - 1;
    int const held = m_Length - start < upper ? m_Length - start : upper;
    if (held <= 0) return 0;
    m_Position = start + held;
    std::fseek(m_pFile, m_Position, SEEK_SET);
    return held;
  }
  m_Position += n;
  if (m_Position > m_Length) m_Length = m_Position;
  return n;
}

int cl_FileStream::GetLength() { return m_pFile ? m_Length : -1; }

// Only a write leaves bytes in the C library's buffer (a seek or a read after
// it flushes them), so there is nothing to do after anything else.
bool cl_FileStream::Flush() { return m_pFile && FlushWrites(); }

int cl_FileStream::Tell() { return m_pFile ? m_Position : -1; }

bool cl_FileStream::Seek(int position) {
  if (!m_pFile || position < 0) return false;
  FlushWrites();
  bool const pastEnd = m_Length >= 0 && position > m_Length;
  int const target = pastEnd ? m_Length : position;
  if (std::fseek(m_pFile, target, SEEK_SET) != 0) return false;
  m_Position = target;
  m_LastAccess = en_LastAccess::None;
  return !pastEnd;
}

bool cl_FileStream::IsEndOfStream() {
  if (!m_pFile) return true;
  if (m_Length >= 0) return m_Position >= m_Length;
  return std::feof(m_pFile) != 0;
}

void cl_FileStream::SetMode(bool) {}

}  // namespace orvan::kernel
