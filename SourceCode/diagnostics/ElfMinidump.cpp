// The minidump of a crashed Linux process, in the standard minidump format
// with the extensions that debuggers know for Linux (Breakpad's): a header,
// a stream directory and the streams, all little-endian and addressed by
// their offsets (RVAs) from the start of the file.
//
// Streams: system information (AMD64 on Linux), the faulting thread with its
// CONTEXT_AMD64 and its stack, the ELF modules with their build IDs in
// CodeView records ("BpEL"), the exception, the memory list (the stack, the
// code around the faulting instruction and the program's data and constants), and
// the process's /proc maps, status and auxiliary vector.
#include "diagnostics/DwarfCrashView_p.h"

#include <elfutils/libdwfl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace orvan::kernel::detail {

namespace {

constexpr std::uint32_t kSignature = 0x504D444Du;  // "MDMP"
constexpr std::uint32_t kVersion = 0xA793u;

enum en_StreamType : std::uint32_t {
  ST_ThreadList = 3,
  ST_ModuleList = 4,
  ST_MemoryList = 5,
  ST_Exception = 6,
  ST_SystemInfo = 7,
  ST_LinuxProcStatus = 0x47670004u,
  ST_LinuxAuxv = 0x47670008u,
  ST_LinuxMaps = 0x47670009u,
};

constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201u;
constexpr std::uint32_t kCodeViewElf = 0x4270454Cu;  // "BpEL"

// CONTEXT_AMD64 with its control, integer, segment and floating-point parts.
constexpr std::uint32_t kContextFlags = 0x0010000Fu;
constexpr std::size_t kContextSize = 1232;

// Stack memory kept for the faulting thread, from just below the stack
// pointer (the red zone) upwards.
constexpr std::uint64_t kStackBelow = 128;
constexpr std::uint64_t kStackLimit = 1024 * 1024;
constexpr std::uint64_t kCodeAround = 256;
constexpr std::uint64_t kDataLimit = 1024 * 1024;

class cl_DumpBuffer {
 public:
  std::size_t Size() const { return m_Bytes.size(); }
  void Align(std::size_t alignment) {
    while (m_Bytes.size() % alignment) m_Bytes.push_back(0);
  }
  std::size_t Reserve(std::size_t size) {
    std::size_t const at = m_Bytes.size();
    m_Bytes.resize(at + size, 0);
    return at;
  }
  void Put16(std::size_t at, std::uint16_t value) { PutLittle(at, value, 2); }
  void Put32(std::size_t at, std::uint32_t value) { PutLittle(at, value, 4); }
  void Put64(std::size_t at, std::uint64_t value) { PutLittle(at, value, 8); }
  void PutBytes(std::size_t at, void const* data, std::size_t size) {
    std::memcpy(m_Bytes.data() + at, data, size);
  }
  std::size_t Append(void const* data, std::size_t size) {
    std::size_t const at = Reserve(size);
    if (size) PutBytes(at, data, size);
    return at;
  }
  /// A MINIDUMP_STRING: byte length, then UTF-16 code units and a null.
  std::size_t AppendString(std::string const& text) {
    Align(4);
    std::u16string wide;
    for (std::size_t i = 0; i < text.size();) {
      unsigned char const lead = static_cast<unsigned char>(text[i]);
      std::size_t const length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      std::uint32_t point = length == 1 ? lead : lead & (0x7Fu >> length);
      if (i + length > text.size()) {
        point = 0xFFFD;  // a cut sequence
        i = text.size();
      } else {
        for (std::size_t k = 1; k < length; ++k)
          point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
      }
      if (point >= 0x10000) {
        point -= 0x10000;
        wide.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
      } else {
        wide.push_back(static_cast<char16_t>(point));
      }
    }
    std::size_t const at = Reserve(4 + (wide.size() + 1) * 2);
    Put32(at, static_cast<std::uint32_t>(wide.size() * 2));
    for (std::size_t i = 0; i < wide.size(); ++i)
      Put16(at + 4 + i * 2, static_cast<std::uint16_t>(wide[i]));
    return at;
  }
  bool WriteTo(int fd) const {
    std::size_t done = 0;
    while (done < m_Bytes.size()) {
      ssize_t const written = ::write(fd, m_Bytes.data() + done, m_Bytes.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
    }
    return ::fsync(fd) == 0;
  }

 private:
  void PutLittle(std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      m_Bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
  }

  std::vector<unsigned char> m_Bytes;
};

struct st_Location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

struct st_Memory {
  std::uint64_t start = 0;
  st_Location location;
};

st_Location Place(std::size_t at, std::size_t size) {
  return {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(at)};
}

// Copies [start, start + size) of the crashed process into the dump, as much
// of it as can be read from its start.
bool AppendMemory(cl_DumpBuffer& dump, cl_DwarfCrashView const& view, std::uint64_t start,
                  std::uint64_t size, st_Memory* memory) {
  if (size == 0) return false;
  std::vector<unsigned char> bytes(size);
  std::size_t const got = view.ReadPrefix(start, bytes.data(), bytes.size());
  if (got == 0) return false;
  dump.Align(16);
  memory->start = start;
  memory->location = Place(dump.Append(bytes.data(), got), got);
  return true;
}

// The stack range of the faulting thread: from below the stack pointer to
// the top of its mapping. After an overflow the stack pointer lies in the
// guard area; the stack then begins at the next mapping above it.
bool StackRange(cl_DwarfCrashView const& view, std::uint64_t sp, std::uint64_t* start,
                std::uint64_t* size) {
  st_Mapping const* holder = nullptr;
  for (st_Mapping const& mapping : view.Mappings()) {
    if (!mapping.readable || mapping.end <= sp) continue;
    if (!holder || mapping.start < holder->start) holder = &mapping;
  }
  if (!holder) return false;
  std::uint64_t low = sp > kStackBelow ? sp - kStackBelow : 0;
  if (low < holder->start) low = holder->start;
  std::uint64_t high = holder->end;
  if (high - low > kStackLimit) high = low + kStackLimit;
  *start = low;
  *size = high - low;
  return true;
}

void PutLocation(cl_DumpBuffer& dump, std::size_t at, st_Location location) {
  dump.Put32(at, location.size);
  dump.Put32(at + 4, location.rva);
}

std::size_t AppendContext(cl_DumpBuffer& dump, st_CrashRequest const& request) {
  dump.Align(16);
  std::size_t const at = dump.Reserve(kContextSize);
  greg_t const* r = request.machine.gregs;
  auto reg = [&](int index) { return static_cast<std::uint64_t>(r[index]); };
  dump.Put32(at + 0x30, kContextFlags);
  std::uint32_t mxcsr = 0;
  if (request.hasFloatState) std::memcpy(&mxcsr, request.floatState + 24, sizeof(mxcsr));
  dump.Put32(at + 0x34, mxcsr);
  auto const segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
  dump.Put16(at + 0x38, static_cast<std::uint16_t>(segments));        // cs
  dump.Put16(at + 0x3A, 0);                                           // ds
  dump.Put16(at + 0x3C, 0);                                           // es
  dump.Put16(at + 0x3E, static_cast<std::uint16_t>(segments >> 32));  // fs
  dump.Put16(at + 0x40, static_cast<std::uint16_t>(segments >> 16));  // gs
  dump.Put16(at + 0x42, static_cast<std::uint16_t>(segments >> 48));  // ss
  dump.Put32(at + 0x44, static_cast<std::uint32_t>(reg(REG_EFL)));
  // Rax to R15 in the context's order, then Rip.
  int const order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                       REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                       REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  for (std::size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i)
    dump.Put64(at + 0x78 + i * 8, reg(order[i]));
  // The FXSAVE image of the x87, MMX and SSE state.
  if (request.hasFloatState) dump.PutBytes(at + 0x100, request.floatState, 512);
  return at;
}

struct st_ModuleEntry {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  std::vector<unsigned char> buildId;
};

int CollectModule(Dwfl_Module* module, void**, char const* name, Dwarf_Addr start, void* arg) {
  auto* modules = static_cast<std::vector<st_ModuleEntry>*>(arg);
  Dwarf_Addr end = 0;
  dwfl_module_info(module, nullptr, nullptr, &end, nullptr, nullptr, nullptr, nullptr);
  // Only modules with a file a debugger can load.
  if (!name || name[0] != '/') return DWARF_CB_OK;
  st_ModuleEntry entry;
  entry.base = start;
  entry.size = end - start;
  entry.path = name;
  unsigned char const* bits = nullptr;
  GElf_Addr vaddr = 0;
  int const length = dwfl_module_build_id(module, &bits, &vaddr);
  if (length > 0) entry.buildId.assign(bits, bits + length);
  modules->push_back(std::move(entry));
  return DWARF_CB_OK;
}

void ParseRelease(char const* release, std::uint32_t* numbers) {
  for (int i = 0; i < 3; ++i) {
    numbers[i] = 0;
    while (*release >= '0' && *release <= '9')
      numbers[i] = numbers[i] * 10 + static_cast<std::uint32_t>(*release++ - '0');
    if (*release != '.') break;
    ++release;
  }
}

}  // namespace

bool WriteMinidump(cl_DwarfCrashView& view, int fd) {
  view.Load();
  st_CrashRequest const& request = view.Request();
  cl_DumpBuffer dump;

  struct st_Stream {
    std::uint32_t type;
    st_Location location;
  };
  std::vector<st_Stream> streams;
  constexpr std::size_t kMaxStreams = 8;
  std::size_t const header = dump.Reserve(32);
  std::size_t const directory = dump.Reserve(kMaxStreams * 12);

  // System information.
  {
    struct utsname names = {};
    ::uname(&names);
    std::string const version = std::string(names.sysname) + " " + names.release + " " +
                                names.version + " " + names.machine;
    std::size_t const csd = dump.AppendString(version);
    dump.Align(4);
    std::size_t const at = dump.Reserve(56);
    dump.Put16(at + 0, kArchitectureAmd64);
    long const processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    unsigned char const count = static_cast<unsigned char>(processors > 255 ? 255 : processors);
    dump.PutBytes(at + 6, &count, 1);
    std::uint32_t release[3];
    ParseRelease(names.release, release);
    dump.Put32(at + 8, release[0]);
    dump.Put32(at + 12, release[1]);
    dump.Put32(at + 16, release[2]);
    dump.Put32(at + 20, kPlatformLinux);
    dump.Put32(at + 24, static_cast<std::uint32_t>(csd));
    streams.push_back({ST_SystemInfo, Place(at, 56)});
  }

  // The faulting thread's context and stack.
  std::size_t const context = AppendContext(dump, request);
  st_Location const contextLocation = Place(context, kContextSize);
  std::vector<st_Memory> memories;
  st_Memory stack;
  std::uint64_t stackStart = 0, stackSize = 0;
  bool const haveStack = StackRange(view, request.stackPointer, &stackStart, &stackSize) &&
                         AppendMemory(dump, view, stackStart, stackSize, &stack);
  if (haveStack) memories.push_back(stack);
  {
    dump.Align(4);
    std::size_t const at = dump.Reserve(4 + 48);
    dump.Put32(at, 1);
    std::size_t const thread = at + 4;
    dump.Put32(thread + 0, static_cast<std::uint32_t>(request.tid));
    if (haveStack) {
      dump.Put64(thread + 24, stack.start);
      PutLocation(dump, thread + 32, stack.location);
    }
    PutLocation(dump, thread + 40, contextLocation);
    streams.push_back({ST_ThreadList, Place(at, 4 + 48)});
  }

  // The modules.
  {
    std::vector<st_ModuleEntry> modules;
    if (view.Modules()) dwfl_getmodules(view.Modules(), &CollectModule, &modules, 0);
    std::vector<std::size_t> names, records;
    for (st_ModuleEntry const& module : modules) {
      names.push_back(dump.AppendString(module.path));
      dump.Align(4);
      std::size_t const record = dump.Reserve(4 + module.buildId.size());
      dump.Put32(record, kCodeViewElf);
      if (!module.buildId.empty())
        dump.PutBytes(record + 4, module.buildId.data(), module.buildId.size());
      records.push_back(record);
    }
    dump.Align(4);
    std::size_t const at = dump.Reserve(4 + modules.size() * 108);
    dump.Put32(at, static_cast<std::uint32_t>(modules.size()));
    for (std::size_t i = 0; i < modules.size(); ++i) {
      std::size_t const entry = at + 4 + i * 108;
      dump.Put64(entry + 0, modules[i].base);
      dump.Put32(entry + 8, static_cast<std::uint32_t>(modules[i].size));
      dump.Put32(entry + 20, static_cast<std::uint32_t>(names[i]));
      // VS_FIXEDFILEINFO: its signature, the rest unknown.
      dump.Put32(entry + 24, 0xFEEF04BDu);
      PutLocation(dump, entry + 76, Place(records[i], 4 + modules[i].buildId.size()));
    }
    streams.push_back({ST_ModuleList, Place(at, 4 + modules.size() * 108)});
  }

  // The exception, as Linux debuggers read it: the signal number, si_code
  // and the faulting address.
  {
    dump.Align(8);
    std::size_t const at = dump.Reserve(168);
    dump.Put32(at + 0, static_cast<std::uint32_t>(request.tid));
    dump.Put32(at + 8, static_cast<std::uint32_t>(request.signal));
    dump.Put32(at + 12, static_cast<std::uint32_t>(request.code));
    dump.Put64(at + 24, request.faultAddress);
    PutLocation(dump, at + 160, contextLocation);
    streams.push_back({ST_Exception, Place(at, 168)});
  }

  // More memory: the code around the faulting instruction and the data of
  // the program (its globals and constants), each cut to a size that stays
  // small.
  {
    std::uint64_t const pc = view.ExceptionAddress();
    st_Memory code;
    if (pc > kCodeAround && AppendMemory(dump, view, pc - kCodeAround, 2 * kCodeAround, &code))
      memories.push_back(code);
    std::string program;
    for (st_Mapping const& mapping : view.Mappings())
      if (mapping.executable && !mapping.path.empty() && mapping.path[0] == '/') {
        program = mapping.path;
        break;
      }
    for (st_Mapping const& mapping : view.Mappings()) {
      // Its data, and its constant data for the texts its variables point to.
      if (!mapping.readable || mapping.executable || mapping.path != program) continue;
      st_Memory data;
      std::uint64_t const size = mapping.end - mapping.start;
      if (AppendMemory(dump, view, mapping.start, size > kDataLimit ? kDataLimit : size, &data))
        memories.push_back(data);
    }
    dump.Align(4);
    std::size_t const at = dump.Reserve(4 + memories.size() * 16);
    dump.Put32(at, static_cast<std::uint32_t>(memories.size()));
    for (std::size_t i = 0; i < memories.size(); ++i) {
      dump.Put64(at + 4 + i * 16, memories[i].start);
      PutLocation(dump, at + 4 + i * 16 + 8, memories[i].location);
    }
    streams.push_back({ST_MemoryList, Place(at, 4 + memories.size() * 16)});
  }

  // The process's own view of itself.
  struct st_ProcStream {
    std::uint32_t type;
    char const* file;
  };
  for (st_ProcStream const& proc :
       {st_ProcStream{ST_LinuxMaps, "maps"}, st_ProcStream{ST_LinuxProcStatus, "status"},
        st_ProcStream{ST_LinuxAuxv, "auxv"}}) {
    std::string const contents = view.ProcFile(proc.file);
    if (contents.empty()) continue;
    dump.Align(4);
    streams.push_back(
        {proc.type, Place(dump.Append(contents.data(), contents.size()), contents.size())});
  }

  dump.Put32(header + 0, kSignature);
  dump.Put32(header + 4, kVersion);
  dump.Put32(header + 8, static_cast<std::uint32_t>(streams.size()));
  dump.Put32(header + 12, static_cast<std::uint32_t>(directory));
  dump.Put32(header + 20, static_cast<std::uint32_t>(std::time(nullptr)));
  for (std::size_t i = 0; i < streams.size() && i < kMaxStreams; ++i) {
    dump.Put32(directory + i * 12, streams[i].type);
    PutLocation(dump, directory + i * 12 + 4, streams[i].location);
  }
  return dump.WriteTo(fd);
}

}  // namespace orvan::kernel::detail
