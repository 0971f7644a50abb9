// The records of the minidump format that the Linux crash reporter writes,
// one struct per record, and the functions that lay each stream out in a
// growing dump. Private to the library; exported only so that the tests can
// check the layout on byte arrays without a crashed process.
//
// A minidump is a header, a stream directory and the streams, little-endian
// and addressed by their offsets (RVAs) from the start of the file. The
// records are written by copying the structs whole: they have no padding
// (checked below) and this file is built for x86-64 only.
#pragma once

#include "diagnostics/PosixCrashRequest_p.h"
#include "orvan_kernel_export.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

struct utsname;

namespace orvan::kernel::detail::minidump {

static_assert(std::endian::native == std::endian::little,
              "the records are copied as they are in memory");

constexpr std::uint32_t kSignature = 0x504D444Du;  // "MDMP"
constexpr std::uint32_t kVersion = 0xA793u;

enum en_StreamType : std::uint32_t {
  ST_ThreadList = 3,
  ST_ModuleList = 4,
  ST_MemoryList = 5,
  ST_Exception = 6,
  ST_SystemInfo = 7,
  // Breakpad's Linux streams: the /proc files of the crashed process.
  ST_LinuxProcStatus = 0x47670004u,
  ST_LinuxAuxv = 0x47670008u,
  ST_LinuxMaps = 0x47670009u,
};

constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201u;
constexpr std::uint32_t kCodeViewElf = 0x4270454Cu;  // "BpEL"
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
// CONTEXT_AMD64 with its control, integer, segment and floating-point parts.
constexpr std::uint32_t kContextFlags = 0x0010000Fu;

struct st_LocationDescriptor {
  std::uint32_t dataSize;
  std::uint32_t rva;
};
static_assert(sizeof(st_LocationDescriptor) == 8);

struct st_Header {
  std::uint32_t signature;
  std::uint32_t version;
  std::uint32_t streamCount;
  std::uint32_t streamDirectoryRva;
  std::uint32_t checkSum;
  std::uint32_t timeDateStamp;
  std::uint64_t flags;
};
static_assert(sizeof(st_Header) == 32);

struct st_Directory {
  std::uint32_t streamType;
  st_LocationDescriptor location;
};
static_assert(sizeof(st_Directory) == 12);

struct st_MemoryDescriptor {
  std::uint64_t startOfMemoryRange;
  st_LocationDescriptor memory;
};
static_assert(sizeof(st_MemoryDescriptor) == 16);

struct st_SystemInfo {
  std::uint16_t processorArchitecture;
  std::uint16_t processorLevel;
  std::uint16_t processorRevision;
  std::uint8_t numberOfProcessors;
  std::uint8_t productType;
  std::uint32_t majorVersion;
  std::uint32_t minorVersion;
  std::uint32_t buildNumber;
  std::uint32_t platformId;
  std::uint32_t csdVersionRva;
  std::uint16_t suiteMask;
  std::uint16_t reserved2;
  std::uint32_t cpu[6];  // vendor and feature words; left unknown
};
static_assert(sizeof(st_SystemInfo) == 56);

struct st_Thread {
  std::uint32_t threadId;
  std::uint32_t suspendCount;
  std::uint32_t priorityClass;
  std::uint32_t priority;
  std::uint64_t teb;
  st_MemoryDescriptor stack;
  st_LocationDescriptor threadContext;
};
static_assert(sizeof(st_Thread) == 48);

struct st_FixedFileInfo {
  std::uint32_t signature;
  std::uint32_t structVersion;
  std::uint32_t fileVersionHigh;
  std::uint32_t fileVersionLow;
  std::uint32_t productVersionHigh;
  std::uint32_t productVersionLow;
  std::uint32_t fileFlagsMask;
  std::uint32_t fileFlags;
  std::uint32_t fileOs;
  std::uint32_t fileType;
  std::uint32_t fileSubtype;
  std::uint32_t fileDateHigh;
  std::uint32_t fileDateLow;
};
static_assert(sizeof(st_FixedFileInfo) == 52);

// The format puts 64-bit fields of a module at offsets that are multiples of
// 4 only.
#pragma pack(push, 4)
struct st_Module {
  std::uint64_t baseOfImage;
  std::uint32_t sizeOfImage;
  std::uint32_t checkSum;
  std::uint32_t timeDateStamp;
  std::uint32_t moduleNameRva;
  st_FixedFileInfo versionInfo;
  st_LocationDescriptor cvRecord;
  st_LocationDescriptor miscRecord;
  std::uint64_t reserved0;
  std::uint64_t reserved1;
};
#pragma pack(pop)
static_assert(sizeof(st_Module) == 108);

struct st_Exception {
  std::uint32_t exceptionCode;
  std::uint32_t exceptionFlags;
  std::uint64_t exceptionRecord;
  std::uint64_t exceptionAddress;
  std::uint32_t numberParameters;
  std::uint32_t unusedAlignment;
  std::uint64_t exceptionInformation[15];
};
static_assert(sizeof(st_Exception) == 152);

struct st_ExceptionStream {
  std::uint32_t threadId;
  std::uint32_t alignment;
  st_Exception exceptionRecord;
  st_LocationDescriptor threadContext;
};
static_assert(sizeof(st_ExceptionStream) == 168);

/// CONTEXT_AMD64. The integer registers in the context's order: Rax, Rcx,
/// Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8 to R15.
struct st_ContextAmd64 {
  std::uint64_t home[6];
  std::uint32_t contextFlags;
  std::uint32_t mxCsr;
  std::uint16_t segCs;
  std::uint16_t segDs;
  std::uint16_t segEs;
  std::uint16_t segFs;
  std::uint16_t segGs;
  std::uint16_t segSs;
  std::uint32_t eFlags;
  std::uint64_t debugRegisters[6];  // Dr0 to Dr3, Dr6, Dr7
  std::uint64_t integer[16];
  std::uint64_t rip;
  std::uint8_t floatSave[512];  // the FXSAVE image
  std::uint8_t vectorRegisters[26 * 16];
  std::uint64_t vectorControl;
  std::uint64_t debugControl;
  std::uint64_t lastBranchToRip;
  std::uint64_t lastBranchFromRip;
  std::uint64_t lastExceptionToRip;
  std::uint64_t lastExceptionFromRip;
};
static_assert(sizeof(st_ContextAmd64) == 1232);

/// The bytes of a dump while it is laid out. Runs in the reporting helper
/// only, which may allocate: its heap is not the crashed one.
class ORVAN_KERNEL_EXPORT cl_DumpBuffer {
 public:
  std::size_t Size() const { return m_Bytes.size(); }
  std::vector<unsigned char> const& Bytes() const { return m_Bytes; }
  /// Pads with zeros to a multiple of `alignment`.
  void Align(std::size_t alignment);
  /// Appends `size` zeros; their offset.
  std::size_t Reserve(std::size_t size);
  std::size_t Append(void const* data, std::size_t size);
  void PutBytes(std::size_t at, void const* data, std::size_t size);
  /// Appends a record whole; its offset.
  template <class T>
  std::size_t AppendRecord(T const& record) {
    static_assert(std::has_unique_object_representations_v<T>, "a record without padding");
    return Append(&record, sizeof(record));
  }
  template <class T>
  void PutRecord(std::size_t at, T const& record) {
    static_assert(std::has_unique_object_representations_v<T>, "a record without padding");
    PutBytes(at, &record, sizeof(record));
  }
  /// A MINIDUMP_STRING from UTF-8 text: at a multiple of 4, its byte length,
  /// then UTF-16 code units and a null. A cut sequence becomes U+FFFD.
  std::size_t AppendString(std::string const& text);
  /// Writes the whole dump to `fd` and syncs it. False if any of it failed.
  bool WriteTo(int fd) const;

 private:
  std::vector<unsigned char> m_Bytes;
};

/// The header and the stream directory at the start of a dump.
class ORVAN_KERNEL_EXPORT cl_Directory {
 public:
  /// Reserves the header and `capacity` directory entries in `dump`, which
  /// must still be empty.
  cl_Directory(cl_DumpBuffer& dump, std::size_t capacity);
  /// Records a stream. False, and an assertion, once the directory is full:
  /// the header never counts a stream that the directory does not hold.
  bool Add(std::uint32_t type, st_LocationDescriptor location);
  /// Writes the header and the entries of the streams added.
  void Finish(std::uint32_t timeDateStamp);

 private:
  cl_DumpBuffer& m_Dump;
  std::vector<st_Directory> m_Entries;
  std::size_t m_Capacity;
};

inline st_LocationDescriptor Place(std::size_t at, std::size_t size) {
  return {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(at)};
}

/// A module of the crashed process as its record describes it.
struct st_ModuleEntry {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  std::vector<unsigned char> buildId;
};

// One function per stream (or part of one); each appends at the end of the
// dump, aligned as the format wants, and returns where the record went.

/// The system information stream, with the kernel's names as its version
/// text and `processors` (cut to 255) online.
ORVAN_KERNEL_EXPORT st_LocationDescriptor AppendSystemInfo(cl_DumpBuffer& dump,
                                                           struct utsname const& names,
                                                           long processors);
/// The faulting thread's CONTEXT_AMD64, from the registers of `request`.
ORVAN_KERNEL_EXPORT st_LocationDescriptor AppendContext(cl_DumpBuffer& dump,
                                                        st_CrashRequest const& request);
/// The thread list of the faulting thread alone; `stack` may be null.
ORVAN_KERNEL_EXPORT st_LocationDescriptor AppendThreadList(cl_DumpBuffer& dump,
                                                           std::uint32_t threadId,
                                                           st_MemoryDescriptor const* stack,
                                                           st_LocationDescriptor context);
/// The module list, each module's name and CodeView record ahead of it.
ORVAN_KERNEL_EXPORT st_LocationDescriptor
AppendModuleList(cl_DumpBuffer& dump, std::vector<st_ModuleEntry> const& modules);
/// The exception as Linux debuggers read it: the signal number as the code,
/// si_code as the flags and the faulting address.
ORVAN_KERNEL_EXPORT st_LocationDescriptor AppendException(cl_DumpBuffer& dump,
                                                          st_CrashRequest const& request,
                                                          st_LocationDescriptor context);
ORVAN_KERNEL_EXPORT st_LocationDescriptor
AppendMemoryList(cl_DumpBuffer& dump, std::vector<st_MemoryDescriptor> const& memories);

}  // namespace orvan::kernel::detail::minidump
