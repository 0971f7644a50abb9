// A data stream that fails on command, for fault-injection tests.
//
// Every operation of the interface is one numbered call; the stream answers
// from a memory stream until the call chosen to fail. The failure is that of
// a real device: a short write, a read that finds no data, a failing seek, a
// tell of -1. With `sticky` every call from the chosen one on fails, as a
// full disk does; without it only that call fails. EndAt cuts the data
// instead, as a file that was not written to its end is cut.
#pragma once

#include "Serialize/DataStream.h"
#include "streams/MemStream.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvan::test {

class FaultStream : public kernel::i_DataStream {
 public:
  /// Fails no call until FailAt is set.
  FaultStream() = default;
  explicit FaultStream(std::vector<unsigned char> const& bytes) {
    m_Inner.SetData(bytes.data(), static_cast<int>(bytes.size()));
  }

  /// Call number `call` (counted from 0) fails, and with `sticky` every later one.
  void FailAt(long call, bool sticky) {
    m_FailAt = call;
    m_bSticky = sticky;
  }
  /// The data ends after its first `size` bytes (no call fails by itself).
  void EndAt(std::size_t size) {
    std::vector<unsigned char> const bytes = Contents();
    m_Inner.SetData(bytes.data(), static_cast<int>(size < bytes.size() ? size : bytes.size()));
  }
  long Calls() const { return m_Calls; }
  bool Failed() const { return m_bFailed; }
  std::vector<unsigned char> Contents() const {
    return {m_Inner.GetData(), m_Inner.GetData() + m_Inner.GetSize()};
  }

  bool WriteUnicodeString(kernel::cl_UnicodeString const& t) override {
    return !Fault() && m_Inner.WriteUnicodeString(t);
  }
  bool WriteString(kernel::cl_String const& t) override {
    return !Fault() && m_Inner.WriteString(t);
  }
  bool WriteCString(char const* t) override { return !Fault() && m_Inner.WriteCString(t); }
  bool WriteBool(bool v) override { return !Fault() && m_Inner.WriteBool(v); }
  bool WriteDouble(double v) override { return !Fault() && m_Inner.WriteDouble(v); }
  bool WriteFloat(float v) override { return !Fault() && m_Inner.WriteFloat(v); }
  bool WriteInt(int v) override { return !Fault() && m_Inner.WriteInt(v); }
  bool WriteShort(short v) override { return !Fault() && m_Inner.WriteShort(v); }
  bool WriteInt64(std::int64_t v) override { return !Fault() && m_Inner.WriteInt64(v); }
  bool WriteChar(char v) override { return !Fault() && m_Inner.WriteChar(v); }

  bool ReadUnicodeString(kernel::cl_UnicodeString& t) override {
    return !Fault() && m_Inner.ReadUnicodeString(t);
  }
  bool ReadString(kernel::cl_String& t) override { return !Fault() && m_Inner.ReadString(t); }
  bool ReadCString(char* t) override {
    if (Fault()) {
      t[0] = '\0';
      return false;
    }
    return m_Inner.ReadCString(t);
  }
  bool ReadBool(bool& v) override {
    return Read(v, [&] { return m_Inner.ReadBool(v); });
  }
  bool ReadDouble(double& v) override {
    return Read(v, [&] { return m_Inner.ReadDouble(v); });
  }
  bool ReadFloat(float& v) override {
    return Read(v, [&] { return m_Inner.ReadFloat(v); });
  }
  bool ReadInt(int& v) override {
    return Read(v, [&] { return m_Inner.ReadInt(v); });
  }
  bool ReadShort(short& v) override {
    return Read(v, [&] { return m_Inner.ReadShort(v); });
  }
  bool ReadInt64(std::int64_t& v) override {
    return Read(v, [&] { return m_Inner.ReadInt64(v); });
  }
  bool ReadChar(char& v) override {
    return Read(v, [&] { return m_Inner.ReadChar(v); });
  }

  int ReadBuffer(unsigned char* b, int n) override {
    return Fault() ? 0 : m_Inner.ReadBuffer(b, n);
  }
  /// A failing write takes half of the bytes, as a device that fills up does.
  int WriteBuffer(unsigned char* b, int n) override {
    return Fault() ? m_Inner.WriteBuffer(b, n / 2) : m_Inner.WriteBuffer(b, n);
  }
  int GetLength() override { return Fault() ? -1 : m_Inner.GetLength(); }
  bool Flush() override { return !Fault(); }
  int Tell() override { return Fault() ? -1 : m_Inner.Tell(); }
  bool Seek(int p) override { return !Fault() && m_Inner.Seek(p); }
  bool IsEndOfStream() override { return Fault() || m_Inner.IsEndOfStream(); }
  void SetMode(bool read) override { m_Inner.SetMode(read); }

 private:
  bool Fault() {
    long const call = m_Calls++;
    bool const fail = m_FailAt >= 0 && (call == m_FailAt || (m_bSticky && call > m_FailAt));
    if (fail) m_bFailed = true;
    return fail;
  }
  template <class T, class F>
  bool Read(T& value, F read) {
    if (Fault()) {
      value = T{};
      return false;
    }
    return read();
  }

  kernel::cl_MemStream m_Inner;
  long m_Calls = 0;
  long m_FailAt = -1;
  bool m_bSticky = false;
  bool m_bFailed = false;
};

}  // namespace orvan::test
