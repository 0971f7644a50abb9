// Saving and loading one property's body directly, without a whole save
// around it, for the byte-level tests of the multi-value properties.
#pragma once

#include "Property/Property.h"
#include "Serialize/SerializeStream.h"
#include "streams/MemStream.h"
#include "support/stream_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvan::kernel::test {

/// The IEEE-754 bits of `value`, for Bytes::i32.
inline std::uint32_t FloatBits(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

/// What `p.Save` writes.
inline std::vector<unsigned char> SaveBody(cl_Property& p) {
  cl_MemStream memory;
  cl_SerializeStream stream;
  stream.SetStream(&memory);
  bool const saved = p.Save(stream);
  stream.SetStream(nullptr);
  EXPECT_TRUE(saved);
  return Contents(memory);
}

struct tBodyLoad {
  bool ok = false;
  bool readFailed = false;
  bool consumedAll = false;
  en_StreamingError error = SE_None;
  std::string text;
};

/// `p.Load` from exactly `bytes`; printed error messages are swallowed.
inline tBodyLoad LoadBody(cl_Property& p, std::vector<unsigned char> const& bytes) {
  DebugOutputCapture quiet;
  cl_MemStream memory;
  SetContents(memory, bytes);
  cl_SerializeStream stream;
  stream.SetStream(&memory);
  tBodyLoad result;
  result.ok = p.Load(stream);
  result.readFailed = stream.HasReadFailed();
  result.consumedAll = memory.Tell() == static_cast<int>(bytes.size());
  stream.SetStream(nullptr);
  result.text = LastError(stream, &result.error);
  return result;
}

}  // namespace orvan::kernel::test
