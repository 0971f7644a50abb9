#include "streams/FileStream.h"

#include "debug.h"
#include "Serialize/StreamEncoding.h"

#include <climits>

// Only the C library's file functions are used here, so this file is the same on
// every platform.

namespace orvan::kernel {

cl_FileStream::cl_FileStream()
    : m_pFile(nullptr),
      m_bWrite(false),
      m_Position(0),
      m_Length(-1),
      m_LastAccess(en_LastAccess::None) {}

cl_FileStream::~cl_FileStream() { Close(); }

char const* cl_FileStream::NameOfClass() const { return "cl_FileStream"; }

char const* cl_FileStream::NameOfBaseClass() const { return "i_DataStream"; }

bool cl_FileStream::Open(char const* path, bool bWrite) {
  Close();
  if (!path) return false;
  // Binary modes only: no translation of line ends, and never a process or a
  // shell between the path and the file.
  std::FILE* const file = std::fopen(path, bWrite ? "w+b" : "rb");
  if (!file) return false;
  int length = 0;
  if (!bWrite) {
    // The size bounds every count read from the file. A file that cannot seek
    // (a pipe) has none; its texts are then collected as their bytes arrive.
    length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
      long const end = std::ftell(file);
      if (end > static_cast<long>(INT_MAX) || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return false;
      }
      if (end >= 0) length = static_cast<int>(end);
    }
    std::clearerr(file);
  }
  m_pFile = file;
  m_bWrite = bWrite;
  m_Position = 0;
  m_Length = length;
  m_LastAccess = en_LastAccess::None;
  return true;
}

void cl_FileStream::Close() {
  if (!m_pFile) return;
  std::fclose(m_pFile);
  m_pFile = nullptr;
  m_bWrite = false;
  m_Position = 0;
  m_Length = -1;
  m_LastAccess = en_LastAccess::None;
}

void cl_FileStream::SwitchTo(en_LastAccess access) {
  if (m_LastAccess != access && m_LastAccess != en_LastAccess::None) {
    // A seek to where we are flushes the write buffer or drops the read-ahead.
    // On a file that cannot seek this fails harmlessly.
    std::fseek(m_pFile, 0, SEEK_CUR);
  }
  m_LastAccess = access;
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
  if (m_Position > INT_MAX - count) return 0;
  SwitchTo(en_LastAccess::Write);
  auto const n = static_cast<int>(std::fwrite(buffer, 1, static_cast<std::size_t>(count), m_pFile));
  m_Position += n;
  if (m_Length >= 0 && m_Position > m_Length) m_Length = m_Position;
  return n;
}

int cl_FileStream::GetLength() { return m_pFile ? m_Length : -1; }

bool cl_FileStream::Flush() { return m_pFile && std::fflush(m_pFile) == 0; }

int cl_FileStream::Tell() { return m_pFile ? m_Position : -1; }

bool cl_FileStream::Seek(int position) {
  if (!m_pFile || position < 0) return false;
  bool const past_end = m_Length >= 0 && position > m_Length;
  int const target = past_end ? m_Length : position;
  if (std::fseek(m_pFile, target, SEEK_SET) != 0) return false;
  m_Position = target;
  m_LastAccess = en_LastAccess::None;
  return !past_end;
}

bool cl_FileStream::IsEndOfStream() {
  if (!m_pFile) return true;
  if (m_Length >= 0) return m_Position >= m_Length;
  return std::feof(m_pFile) != 0;
}

void cl_FileStream::SetMode(bool) {}

}  // namespace orvan::kernel
