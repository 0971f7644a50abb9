// The minidump of a crashed Linux process, in the standard minidump format
// with the extensions that debuggers know for Linux (Breakpad's); the records
// are in ElfMinidump_p.h.
//
// Streams: system information (AMD64 on Linux), the faulting thread with its
// CONTEXT_AMD64 and its stack, the ELF modules with their build IDs in
// CodeView records ("BpEL"), the exception, the memory list (the stack, the
// code around the faulting instruction and the program's data and constants), and
// the process's /proc maps, status and auxiliary vector.
#include "debug.h"
#include "diagnostics/DwarfCrashView_p.h"
#include "diagnostics/ElfMinidump_p.h"

#include <elfutils/libdwfl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace orvan::kernel::detail {

namespace minidump {

// ---- the dump buffer --------------------------------------------------------

void cl_DumpBuffer::Align(std::size_t alignment) {
  while (m_Bytes.size() % alignment) m_Bytes.push_back(0);
}

std::size_t cl_DumpBuffer::Reserve(std::size_t size) {
  std::size_t const at = m_Bytes.size();
  m_Bytes.resize(at + size, 0);
  return at;
}

void cl_DumpBuffer::PutBytes(std::size_t at, void const* data, std::size_t size) {
  std::memcpy(m_Bytes.data() + at, data, size);
}

std::size_t cl_DumpBuffer::Append(void const* data, std::size_t size) {
  std::size_t const at = Reserve(size);
  if (size) PutBytes(at, data, size);
  return at;
}

std::size_t cl_DumpBuffer::AppendString(std::string const& text) {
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
  wide.push_back(u'\0');
  std::uint32_t const byteLength = static_cast<std::uint32_t>((wide.size() - 1) * 2);
  std::size_t const at = AppendRecord(byteLength);
  Append(wide.data(), wide.size() * 2);
  return at;
}

bool cl_DumpBuffer::WriteTo(int fd) const {
  std::size_t done = 0;
  while (done < m_Bytes.size()) {
    ssize_t const written = ::write(fd, m_Bytes.data() + done, m_Bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return ::fsync(fd) == 0;
}

// ---- the header and the directory --------------------------------------------

cl_Directory::cl_Directory(cl_DumpBuffer& dump, std::size_t capacity)
    : m_Dump(dump), m_Capacity(capacity) {
  ORVAN_ASSERT(dump.Size() == 0);
  dump.Reserve(sizeof(st_Header) + capacity * sizeof(st_Directory));
  m_Entries.reserve(capacity);
}

bool cl_Directory::Add(std::uint32_t type, st_LocationDescriptor location) {
  ORVAN_ASSERT(m_Entries.size() < m_Capacity);
  if (m_Entries.size() >= m_Capacity) return false;
  m_Entries.push_back({type, location});
  return true;
}

void cl_Directory::Finish(std::uint32_t timeDateStamp) {
  st_Header header = {};
  header.signature = kSignature;
  header.version = kVersion;
  header.streamCount = static_cast<std::uint32_t>(m_Entries.size());
  header.streamDirectoryRva = sizeof(st_Header);
  header.timeDateStamp = timeDateStamp;
  m_Dump.PutRecord(0, header);
  for (std::size_t i = 0; i < m_Entries.size(); ++i)
    m_Dump.PutRecord(sizeof(st_Header) + i * sizeof(st_Directory), m_Entries[i]);
}

// ---- the records ---------------------------------------------------------------

namespace {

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

st_LocationDescriptor AppendSystemInfo(cl_DumpBuffer& dump, struct utsname const& names,
                                       long processors) {
  std::string const version =
      std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
  st_SystemInfo info = {};
  info.csdVersionRva = static_cast<std::uint32_t>(dump.AppendString(version));
  info.processorArchitecture = kArchitectureAmd64;
  info.numberOfProcessors = static_cast<std::uint8_t>(processors > 255 ? 255 : processors);
  std::uint32_t release[3];
  ParseRelease(names.release, release);
  info.majorVersion = release[0];
  info.minorVersion = release[1];
  info.buildNumber = release[2];
  info.platformId = kPlatformLinux;
  dump.Align(4);
  return Place(dump.AppendRecord(info), sizeof(info));
}

st_LocationDescriptor AppendContext(cl_DumpBuffer& dump, st_CrashRequest const& request) {
  greg_t const* r = request.machine.gregs;
  auto reg = [&](int index) { return static_cast<std::uint64_t>(r[index]); };
  st_ContextAmd64 context = {};
  context.contextFlags = kContextFlags;
  if (request.hasFloatState) {
    // MXCSR sits at byte 24 of the FXSAVE image.
    std::memcpy(&context.mxCsr, request.floatState + 24, sizeof(context.mxCsr));
    std::memcpy(context.floatSave, request.floatState, sizeof(context.floatSave));
  }
  // cs, gs, fs and ss, 16 bits each from the low end; ds and es stay 0.
  std::uint64_t const segments = reg(REG_CSGSFS);
  context.segCs = static_cast<std::uint16_t>(segments);
  context.segGs = static_cast<std::uint16_t>(segments >> 16);
  context.segFs = static_cast<std::uint16_t>(segments >> 32);
  context.segSs = static_cast<std::uint16_t>(segments >> 48);
  context.eFlags = static_cast<std::uint32_t>(reg(REG_EFL));
  int const order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  static_assert(sizeof(order) / sizeof(order[0]) == sizeof(context.integer) / 8);
  for (std::size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i)
    context.integer[i] = reg(order[i]);
  context.rip = reg(REG_RIP);
  dump.Align(16);
  return Place(dump.AppendRecord(context), sizeof(context));
}

st_LocationDescriptor AppendThreadList(cl_DumpBuffer& dump, std::uint32_t threadId,
                                       st_MemoryDescriptor const* stack,
                                       st_LocationDescriptor context) {
  st_Thread thread = {};
  thread.threadId = threadId;
  if (stack) thread.stack = *stack;
  thread.threadContext = context;
  dump.Align(4);
  std::size_t const at = dump.AppendRecord(std::uint32_t{1});
  dump.AppendRecord(thread);
  return Place(at, dump.Size() - at);
}

st_LocationDescriptor AppendModuleList(cl_DumpBuffer& dump,
                                       std::vector<st_ModuleEntry> const& modules) {
  std::vector<st_Module> records(modules.size(), st_Module{});
  for (std::size_t i = 0; i < modules.size(); ++i) {
    st_ModuleEntry const& module = modules[i];
    st_Module& record = records[i];
    record.baseOfImage = module.base;
    record.sizeOfImage = static_cast<std::uint32_t>(module.size);
    record.moduleNameRva = static_cast<std::uint32_t>(dump.AppendString(module.path));
    // VS_FIXEDFILEINFO: its signature, the rest unknown.
    record.versionInfo.signature = kFixedFileInfoSignature;
    dump.Align(4);
    std::size_t const cv = dump.AppendRecord(kCodeViewElf);
    dump.Append(module.buildId.data(), module.buildId.size());
    record.cvRecord = Place(cv, dump.Size() - cv);
  }
  dump.Align(4);
  std::size_t const at = dump.AppendRecord(static_cast<std::uint32_t>(modules.size()));
  for (st_Module const& record : records) dump.AppendRecord(record);
  return Place(at, dump.Size() - at);
}

st_LocationDescriptor AppendException(cl_DumpBuffer& dump, st_CrashRequest const& request,
                                      st_LocationDescriptor context) {
  st_ExceptionStream stream = {};
  stream.threadId = static_cast<std::uint32_t>(request.tid);
  stream.exceptionRecord.exceptionCode = static_cast<std::uint32_t>(request.signal);
  stream.exceptionRecord.exceptionFlags = static_cast<std::uint32_t>(request.code);
  stream.exceptionRecord.exceptionAddress = request.faultAddress;
  stream.threadContext = context;
  dump.Align(8);
  return Place(dump.AppendRecord(stream), sizeof(stream));
}

st_LocationDescriptor AppendMemoryList(cl_DumpBuffer& dump,
                                       std::vector<st_MemoryDescriptor> const& memories) {
  dump.Align(4);
  std::size_t const at = dump.AppendRecord(static_cast<std::uint32_t>(memories.size()));
  for (st_MemoryDescriptor const& memory : memories) dump.AppendRecord(memory);
  return Place(at, dump.Size() - at);
}

}  // namespace minidump

// ---- the crashed process's streams ----------------------------------------------

namespace {

using namespace minidump;

// Stack memory kept for the faulting thread, from just below the stack
// pointer (the red zone) upwards.
constexpr std::uint64_t kStackBelow = 128;
constexpr std::uint64_t kStackLimit = 1024 * 1024;
constexpr std::uint64_t kCodeAround = 256;
constexpr std::uint64_t kDataLimit = 1024 * 1024;

// One dump on its way: what the streams written so far left for later ones.
struct st_DumpRun {
  cl_DwarfCrashView& view;
  cl_DumpBuffer dump;
  st_LocationDescriptor context = {};
  // The stack first, if it could be read; then the other memory.
  std::vector<st_MemoryDescriptor> memories;
};

// Copies [start, start + size) of the crashed process into the dump, as much
// of it as can be read from its start, and lists it among the memory.
void AppendMemory(st_DumpRun& run, std::uint64_t start, std::uint64_t size) {
  if (size == 0) return;
  std::vector<unsigned char> bytes(size);
  std::size_t const got = run.view.ReadPrefix(start, bytes.data(), bytes.size());
  if (got == 0) return;
  run.dump.Align(16);
  run.memories.push_back({start, Place(run.dump.Append(bytes.data(), got), got)});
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

// Each stream writer appends its stream and says where it went; false when
// the crashed process had nothing for it.
using t_StreamWriter = bool (*)(st_DumpRun& run, st_LocationDescriptor* location);

bool WriteSystemInfo(st_DumpRun& run, st_LocationDescriptor* location) {
  struct utsname names = {};
  ::uname(&names);
  *location = AppendSystemInfo(run.dump, names, ::sysconf(_SC_NPROCESSORS_ONLN));
  return true;
}

// The faulting thread's context and stack, ahead of the thread list.
bool WriteThreadList(st_DumpRun& run, st_LocationDescriptor* location) {
  st_CrashRequest const& request = run.view.Request();
  run.context = AppendContext(run.dump, request);
  std::uint64_t start = 0, size = 0;
  if (StackRange(run.view, request.stackPointer, &start, &size)) AppendMemory(run, start, size);
  st_MemoryDescriptor const* stack = run.memories.empty() ? nullptr : &run.memories.front();
  *location =
      AppendThreadList(run.dump, static_cast<std::uint32_t>(request.tid), stack, run.context);
  return true;
}

bool WriteModuleList(st_DumpRun& run, st_LocationDescriptor* location) {
  std::vector<st_ModuleEntry> modules;
  if (run.view.Modules()) dwfl_getmodules(run.view.Modules(), &CollectModule, &modules, 0);
  *location = AppendModuleList(run.dump, modules);
  return true;
}

bool WriteException(st_DumpRun& run, st_LocationDescriptor* location) {
  *location = AppendException(run.dump, run.view.Request(), run.context);
  return true;
}

// The stack, then the code around the faulting instruction and the data of
// the program (its globals, and its constants for the texts they point to),
// each cut to a size that stays small.
bool WriteMemoryList(st_DumpRun& run, st_LocationDescriptor* location) {
  std::uint64_t const pc = run.view.ExceptionAddress();
  if (pc > kCodeAround) AppendMemory(run, pc - kCodeAround, 2 * kCodeAround);
  std::string program;
  for (st_Mapping const& mapping : run.view.Mappings())
    if (mapping.executable && !mapping.path.empty() && mapping.path[0] == '/') {
      program = mapping.path;
      break;
    }
  for (st_Mapping const& mapping : run.view.Mappings()) {
    if (!mapping.readable || mapping.executable || mapping.path != program) continue;
    std::uint64_t const size = mapping.end - mapping.start;
    AppendMemory(run, mapping.start, size > kDataLimit ? kDataLimit : size);
  }
  *location = AppendMemoryList(run.dump, run.memories);
  return true;
}

// The process's own view of itself: a file of its /proc directory as it is.
bool WriteProcFile(st_DumpRun& run, char const* name, st_LocationDescriptor* location) {
  std::string const contents = run.view.ProcFile(name);
  if (contents.empty()) return false;
  run.dump.Align(4);
  *location = Place(run.dump.Append(contents.data(), contents.size()), contents.size());
  return true;
}

bool WriteMaps(st_DumpRun& run, st_LocationDescriptor* location) {
  return WriteProcFile(run, "maps", location);
}

bool WriteStatus(st_DumpRun& run, st_LocationDescriptor* location) {
  return WriteProcFile(run, "status", location);
}

bool WriteAuxv(st_DumpRun& run, st_LocationDescriptor* location) {
  return WriteProcFile(run, "auxv", location);
}

struct st_StreamKind {
  std::uint32_t type;
  t_StreamWriter write;
};

// In the order of the file; later writers use what earlier ones left.
constexpr st_StreamKind kStreams[] = {
    {ST_SystemInfo, &WriteSystemInfo},  {ST_ThreadList, &WriteThreadList},
    {ST_ModuleList, &WriteModuleList},  {ST_Exception, &WriteException},
    {ST_MemoryList, &WriteMemoryList},  {ST_LinuxMaps, &WriteMaps},
    {ST_LinuxProcStatus, &WriteStatus}, {ST_LinuxAuxv, &WriteAuxv},
};

}  // namespace

bool WriteMinidump(cl_DwarfCrashView& view, int fd) {
  view.Load();
  st_DumpRun run{view, {}, {}, {}};
  cl_Directory directory(run.dump, sizeof(kStreams) / sizeof(kStreams[0]));
  for (st_StreamKind const& stream : kStreams) {
    st_LocationDescriptor location = {};
    if (stream.write(run, &location)) directory.Add(stream.type, location);
  }
  directory.Finish(static_cast<std::uint32_t>(std::time(nullptr)));
  return run.dump.WriteTo(fd);
}

}  // namespace orvan::kernel::detail
