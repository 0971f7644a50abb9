// The minidump's records on byte arrays: each stream writer lays its record
// out in a fresh dump, without a crashed process. That debuggers open a
// whole dump is checked by the crash tests.
#include "diagnostics/ElfMinidump_p.h"
#include "support/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace orvan::kernel::detail::minidump;
using orvan::kernel::detail::st_CrashRequest;
using orvan::test::AssertCapture;
using t_Bytes = std::vector<unsigned char>;

t_Bytes Slice(cl_DumpBuffer const& dump, std::size_t at, std::size_t size) {
  t_Bytes const& bytes = dump.Bytes();
  if (at > bytes.size()) return {};
  if (size > bytes.size() - at) size = bytes.size() - at;
  return t_Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

std::uint32_t Read32(cl_DumpBuffer const& dump, std::size_t at) {
  std::uint32_t value = 0;
  t_Bytes const bytes = Slice(dump, at, 4);
  if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
  return value;
}

// A field of a large record; the record is zero outside its fields.
struct st_Field {
  std::size_t offset;
  std::size_t width;
  std::uint64_t value;
};

t_Bytes RecordOf(std::size_t size, std::vector<st_Field> const& fields) {
  t_Bytes bytes(size, 0);
  for (st_Field const& field : fields)
    for (std::size_t i = 0; i < field.width; ++i)
      bytes[field.offset + i] = static_cast<unsigned char>(field.value >> (8 * i));
  return bytes;
}

TEST(MinidumpDirectory, HeaderAndEntries) {
  cl_DumpBuffer dump;
  cl_Directory directory(dump, 2);
  std::size_t const data = dump.Append("ABCDEF", 6);
  directory.Add(ST_SystemInfo, Place(data, 4));
  directory.Add(ST_LinuxMaps, Place(data + 4, 2));
  directory.Finish(0x01020304u);
  t_Bytes const expected = {
      0x4D, 0x44, 0x4D, 0x50,                  // signature "MDMP"
      0x93, 0xA7, 0x00, 0x00,                  // version
      0x02, 0x00, 0x00, 0x00,                  // stream count
      0x20, 0x00, 0x00, 0x00,                  // directory RVA
      0x00, 0x00, 0x00, 0x00,                  // checksum
      0x04, 0x03, 0x02, 0x01,                  // time stamp
      0,    0,    0,    0,    0,   0,   0, 0,  // flags
      0x07, 0x00, 0x00, 0x00,                  // [0] type: system information
      0x04, 0x00, 0x00, 0x00,                  // [0] size
      0x38, 0x00, 0x00, 0x00,                  // [0] RVA
      0x09, 0x00, 0x67, 0x47,                  // [1] type: Linux maps
      0x02, 0x00, 0x00, 0x00,                  // [1] size
      0x3C, 0x00, 0x00, 0x00,                  // [1] RVA
      'A',  'B',  'C',  'D',  'E', 'F',        // the streams' data
  };
  EXPECT_EQ(dump.Bytes(), expected);
}

// The header's count and the directory's entries agree however many streams
// a dump has, and the streams' data stays clear of the directory.
TEST(MinidumpDirectory, HoldsEveryStreamItCounts) {
  for (std::size_t const capacity : {1u, 8u, 9u, 12u}) {
    SCOPED_TRACE(capacity);
    cl_DumpBuffer dump;
    cl_Directory directory(dump, capacity);
    std::vector<std::size_t> data;
    for (std::uint32_t i = 0; i < capacity; ++i) {
      data.push_back(dump.AppendRecord(0xA0000000u + i));
      EXPECT_TRUE(directory.Add(100 + i, Place(data.back(), 4)));
    }
    directory.Finish(0);
    ASSERT_EQ(Read32(dump, 8), capacity);
    std::uint32_t const rva = Read32(dump, 12);
    for (std::uint32_t i = 0; i < capacity; ++i) {
      std::size_t const entry = rva + i * 12u;
      EXPECT_EQ(Read32(dump, entry), 100 + i) << "entry " << i;
      EXPECT_EQ(Read32(dump, entry + 8), data[i]) << "entry " << i;
      EXPECT_EQ(Read32(dump, data[i]), 0xA0000000u + i) << "entry " << i;
    }
  }
}

TEST(MinidumpDirectory, RefusesAStreamBeyondItsEntries) {
  AssertCapture asserts;
  cl_DumpBuffer dump;
  cl_Directory directory(dump, 1);
  EXPECT_TRUE(directory.Add(ST_SystemInfo, Place(0, 0)));
  EXPECT_FALSE(directory.Add(ST_Exception, Place(0, 0)));
  directory.Finish(0);
  EXPECT_EQ(Read32(dump, 8), 1u);
  EXPECT_EQ(asserts.All().size(), 1u);
}

TEST(MinidumpRecords, SystemInfoAfterItsVersionText) {
  struct utsname names = {};
  std::strcpy(names.sysname, "Li");
  std::strcpy(names.release, "6.1.20-x");
  std::strcpy(names.version, "#1");
  std::strcpy(names.machine, "x");
  cl_DumpBuffer dump;
  st_LocationDescriptor const info = AppendSystemInfo(dump, names, 300);
  t_Bytes const text = {
      0x20, 0x00, 0x00, 0x00,  // byte length: 16 UTF-16 units
      'L',  0,    'i',  0,    ' ', 0, '6', 0, '.', 0, '1', 0, '.', 0, '2', 0, '0', 0,
      '-',  0,    'x',  0,    ' ', 0, '#', 0, '1', 0, ' ', 0, 'x', 0, 0,   0,  // terminator
  };
  EXPECT_EQ(Slice(dump, 0, text.size()), text);
  EXPECT_EQ(info.rva, 40u);  // after the text, at a multiple of 4
  EXPECT_EQ(info.dataSize, 56u);
  EXPECT_EQ(Slice(dump, info.rva, info.dataSize),
            RecordOf(56, {
                             {0, 2, 9},        // processor architecture: AMD64
                             {6, 1, 255},      // processors, cut to a byte
                             {8, 4, 6},        // major version
                             {12, 4, 1},       // minor version
                             {16, 4, 20},      // build number
                             {20, 4, 0x8201},  // platform: Linux
                             {24, 4, 0},       // RVA of the version text
                         }));
}

TEST(MinidumpRecords, ContextOfTheFaultingThread) {
  static st_CrashRequest request;
  for (int i = 0; i < NGREG; ++i) request.machine.gregs[i] = 0x1000 + i;
  request.machine.gregs[REG_CSGSFS] = static_cast<greg_t>(0x0004000300020001ull);
  request.hasFloatState = true;
  for (std::size_t i = 0; i < sizeof(request.floatState); ++i)
    request.floatState[i] = static_cast<unsigned char>(i * 7);
  std::uint32_t mxcsr = 0;
  std::memcpy(&mxcsr, request.floatState + 24, 4);
  auto reg = [](int index) { return static_cast<std::uint64_t>(0x1000 + index); };

  cl_DumpBuffer dump;
  dump.Reserve(3);
  st_LocationDescriptor const context = AppendContext(dump, request);
  EXPECT_EQ(context.rva, 16u);  // at a multiple of 16
  ASSERT_EQ(context.dataSize, 1232u);
  t_Bytes expected = RecordOf(1232, {
                                        {0x30, 4, 0x0010000F},  // flags: all but debug registers
                                        {0x34, 4, mxcsr},       // MXCSR
                                        {0x38, 2, 1},           // cs
                                        {0x3E, 2, 3},           // fs
                                        {0x40, 2, 2},           // gs
                                        {0x42, 2, 4},           // ss
                                        {0x44, 4, reg(REG_EFL)},
                                        {0x78, 8, reg(REG_RAX)},
                                        {0x80, 8, reg(REG_RCX)},
                                        {0x88, 8, reg(REG_RDX)},
                                        {0x90, 8, reg(REG_RBX)},
                                        {0x98, 8, reg(REG_RSP)},
                                        {0xA0, 8, reg(REG_RBP)},
                                        {0xA8, 8, reg(REG_RSI)},
                                        {0xB0, 8, reg(REG_RDI)},
                                        {0xB8, 8, reg(REG_R8)},
                                        {0xF0, 8, reg(REG_R15)},
                                        {0xF8, 8, reg(REG_RIP)},
                                    });
  // R9 to R14 in order between R8 and R15.
  for (int i = 0; i < 6; ++i)
    for (std::size_t b = 0; b < 8; ++b)
      expected[0xC0 + static_cast<std::size_t>(i) * 8 + b] =
          static_cast<unsigned char>(reg(REG_R9 + i) >> (8 * b));
  // The FXSAVE image as it was saved.
  std::memcpy(expected.data() + 0x100, request.floatState, 512);
  EXPECT_EQ(Slice(dump, context.rva, context.dataSize), expected);
}

TEST(MinidumpRecords, ThreadListOfTheFaultingThread) {
  cl_DumpBuffer dump;
  dump.Reserve(1);
  st_MemoryDescriptor const stack = {0x7FFF00001000ull, {0x300, 0x2000}};
  st_LocationDescriptor const list = AppendThreadList(dump, 0x1234, &stack, {1232, 0x40});
  EXPECT_EQ(list.rva, 4u);
  t_Bytes const expected = {
      0x01, 0x00, 0x00, 0x00,                          // thread count
      0x34, 0x12, 0x00, 0x00,                          // thread ID
      0,    0,    0,    0,                             // suspend count
      0,    0,    0,    0,                             // priority class
      0,    0,    0,    0,                             // priority
      0,    0,    0,    0,    0,    0,    0,    0,     // TEB
      0x00, 0x10, 0x00, 0x00, 0xFF, 0x7F, 0x00, 0x00,  // stack start
      0x00, 0x03, 0x00, 0x00,                          // stack size
      0x00, 0x20, 0x00, 0x00,                          // stack RVA
      0xD0, 0x04, 0x00, 0x00,                          // context size
      0x40, 0x00, 0x00, 0x00,                          // context RVA
  };
  EXPECT_EQ(Slice(dump, list.rva, list.dataSize), expected);
}

TEST(MinidumpRecords, ModuleListWithNamesAndBuildIds) {
  cl_DumpBuffer dump;
  st_ModuleEntry module;
  module.base = 0x555500000000ull;
  module.size = 0x2000;
  module.path = "/a";
  module.buildId = {0xB1, 0xB2, 0xB3};
  st_LocationDescriptor const list = AppendModuleList(dump, {module});
  t_Bytes const ahead = {
      0x04, 0x00, 0x00, 0x00, '/',  0,    'a',  0, 0, 0,  // the name
      0,    0,                                            // to a multiple of 4
      'L',  'E',  'p',  'B',  0xB1, 0xB2, 0xB3,           // CodeView: "BpEL", the build ID
      0,                                                  // to a multiple of 4
  };
  EXPECT_EQ(Slice(dump, 0, ahead.size()), ahead);
  EXPECT_EQ(list.rva, 20u);
  ASSERT_EQ(list.dataSize, 4u + 108u);
  EXPECT_EQ(Read32(dump, list.rva), 1u);  // module count
  EXPECT_EQ(Slice(dump, list.rva + 4, 108),
            RecordOf(108, {
                              {0, 8, 0x555500000000ull},  // base
                              {8, 4, 0x2000},             // size
                              {20, 4, 0},                 // RVA of the name
                              {24, 4, 0xFEEF04BD},        // version information's signature
                              {76, 4, 7},                 // CodeView size
                              {80, 4, 12},                // CodeView RVA
                          }));
}

TEST(MinidumpRecords, ExceptionAsLinuxDebuggersReadIt) {
  static st_CrashRequest request;
  request.tid = 77;
  request.signal = 11;
  request.code = 2;
  request.faultAddress = 0xDEAD0010ull;
  cl_DumpBuffer dump;
  dump.Reserve(4);
  st_LocationDescriptor const exception = AppendException(dump, request, {1232, 0x50});
  EXPECT_EQ(exception.rva, 8u);  // at a multiple of 8
  EXPECT_EQ(Slice(dump, exception.rva, exception.dataSize),
            RecordOf(168, {
                              {0, 4, 77},              // thread ID
                              {8, 4, 11},              // code: the signal
                              {12, 4, 2},              // flags: si_code
                              {24, 8, 0xDEAD0010ull},  // address: si_addr
                              {160, 4, 1232},          // context size
                              {164, 4, 0x50},          // context RVA
                          }));
}

TEST(MinidumpRecords, MemoryList) {
  cl_DumpBuffer dump;
  st_LocationDescriptor const list =
      AppendMemoryList(dump, {{0x1000, {0x10, 0x20}}, {0x123456789Aull, {0x30, 0x40}}});
  t_Bytes const expected = {
      0x02, 0x00, 0x00, 0x00,                          // count
      0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // [0] start
      0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // [0] size, RVA
      0x9A, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00,  // [1] start
      0x30, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,  // [1] size, RVA
  };
  EXPECT_EQ(Slice(dump, list.rva, list.dataSize), expected);
}

}  // namespace
