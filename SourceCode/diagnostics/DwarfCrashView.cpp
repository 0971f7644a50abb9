// The crashed process read through /proc and process_vm_readv, its modules
// and debug information through elfutils libdw. Runs in the reporting helper
// only: it allocates freely, because its heap is not the damaged one.
#include "diagnostics/DwarfCrashView_p.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <libelf.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvan::kernel::detail {

namespace {

// A stack overflow faults within this distance of the stack pointer.
constexpr std::uint64_t kStackOverflowReach = 64 * 1024;
// A runaway recursion has more frames than anyone reads.
constexpr std::size_t kMaxFrames = 256;
// Counts the listed members of one aggregate, not of the whole symbol; DescribeType stops that
// level at the 1025th, and nested aggregates count their own.
constexpr int kMaxMembers = 1024;
// The outermost aggregate is level 0, so members are expanded on levels 0 to 7. The limit also
// ends the recursion if damaged debug information makes a type contain itself.
constexpr int kMaxNesting = 8;

// mcontext register index of each DWARF register (see kRegisterCount).
constexpr int kGregOfDwarf[cl_DwarfCrashView::kRegisterCount] = {
    REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
    REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
// Index into st_Frame::registers, which uses DWARF numbering; the mcontext index REG_RSP is a
// different number and must not be used there.
constexpr int kDwarfRsp = 7;

// libdwfl keeps a pointer to this table for the life of the session, so it has static storage. The
// null section-address callback matters only for relocatable files, and the null path pointer
// selects the default debug information search path.
Dwfl_Callbacks const kCallbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

// Falls back to the name as given when the demangler rejects it, as it does for most plain C
// symbols. The demangled buffer comes from malloc, hence the copy followed by std::free.
std::string Demangle(char const* name) {
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) return name;
  std::string result(plain);
  std::free(plain);
  return result;
}

// The integrating lookup also follows abstract origins and specifications, so a variable of an
// inlined function or an out-of-line definition finds the type recorded on its other entry. False
// means no type is recorded, as for the target of void*.
bool TypeOf(Dwarf_Die* die, Dwarf_Die* type) {
  Dwarf_Attribute attribute;
  return dwarf_attr_integrate(die, DW_AT_type, &attribute) &&
         dwarf_formref_die(&attribute, type) != nullptr;
}

// The name the report shows for a type: named aggregates, enumerations and
// type aliases have one; base types, pointers and arrays do not.
char const* TypeDisplayName(Dwarf_Die* type) {
  // Only const and volatile are stepped through. `const volatile Foo` takes two steps and yields
  // "Foo", while a typedef returns its own name without a look at what it aliases. The bound of 16
  // ends a qualifier chain that loops in damaged data.
  Dwarf_Die current = *type;
  for (int depth = 0; depth < 16; ++depth) {
    switch (dwarf_tag(&current)) {
      case DW_TAG_typedef:
      case DW_TAG_structure_type:
      case DW_TAG_class_type:
      case DW_TAG_union_type:
      case DW_TAG_enumeration_type:
        return dwarf_diename(&current);
      case DW_TAG_const_type:
      case DW_TAG_volatile_type: {
        Dwarf_Die next;
        if (!TypeOf(&current, &next)) return nullptr;
        current = next;
        break;
      }
      default:
        return nullptr;
    }
  }
  return nullptr;
}

// Peels typedefs and qualifiers first, so an alias of float is classified like float itself. The
// result only steers how AppendValue formats the bytes; it has no influence on whether or where
// they are read.
en_ValueKind KindOf(Dwarf_Die* type) {
  Dwarf_Die peeled;
  if (dwarf_peel_type(type, &peeled) != 0) return VK_Other;
  Dwarf_Attribute attribute;
  Dwarf_Word encoding = 0;
  switch (dwarf_tag(&peeled)) {
    case DW_TAG_base_type:
      if (dwarf_attr(&peeled, DW_AT_encoding, &attribute) &&
          dwarf_formudata(&attribute, &encoding) == 0 && encoding == DW_ATE_float)
        return VK_Float;
      return VK_Other;
    case DW_TAG_pointer_type: {
      Dwarf_Die pointee;
      Dwarf_Die target;
      Dwarf_Word size = 0;
      // A pointer counts as text only if its target, peeled as well, is a one-byte signed or
      // unsigned character. `bool*` has a one-byte target too but another encoding, and `void*`
      // has no target type, so both end up as VK_Pointer.
      if (TypeOf(&peeled, &pointee) && dwarf_peel_type(&pointee, &target) == 0 &&
          dwarf_tag(&target) == DW_TAG_base_type && dwarf_aggregate_size(&target, &size) == 0 &&
          size == 1 && dwarf_attr(&target, DW_AT_encoding, &attribute) &&
          dwarf_formudata(&attribute, &encoding) == 0 &&
          (encoding == DW_ATE_signed_char || encoding == DW_ATE_unsigned_char))
        return VK_CharPointer;
      return VK_Pointer;
    }
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type:
    case DW_TAG_ptr_to_member_type:
      return VK_Pointer;
    default:
      return VK_Other;
  }
}

// Zero stands for an unknown size. AppendValueAt turns it away, so such a symbol keeps its name in
// the report but shows no value.
std::size_t SizeOf(Dwarf_Die* type) {
  Dwarf_Word size = 0;
  return dwarf_aggregate_size(type, &size) == 0 ? static_cast<std::size_t>(size) : 0;
}

// Has the plain function signature that AppendValue takes as a callback; `context` must be the
// view, which AppendValueAt passes next to it.
bool ProbeRead(void* context, std::uint64_t address, void* out, std::size_t size) {
  return static_cast<cl_DwarfCrashView const*>(context)->Read(address, out, size);
}

// Register is kept apart from None because a frame base may legitimately be a register, which
// WriteFrameVariables handles itself. DescribeSymbol lists a symbol only for Memory.
enum en_Location { LOC_None, LOC_Memory, LOC_Register };

}  // namespace

// What the location expressions of one frame can refer to.
struct st_UnwindAccess {
  // Enumerates exactly one thread. On the first call *threadArg is null, so the faulting thread's
  // id is returned and the view stored; on the next call the stored value is seen and 0 ends the
  // enumeration.
  static pid_t NextThread(Dwfl*, void* view, void** threadArg) {
    if (*threadArg) return 0;
    *threadArg = view;
    return static_cast<cl_DwarfCrashView*>(view)->m_Request.tid;
  }
  // Lets libdwfl look up a thread by id directly; any id other than the faulting thread's is
  // refused, since registers were captured for that one alone.
  static bool GetThread(Dwfl*, pid_t tid, void* view, void** threadArg) {
    *threadArg = view;
    return tid == static_cast<cl_DwarfCrashView*>(view)->m_Request.tid;
  }
  // The unwinder fetches saved registers and return addresses one 8-byte word at a time. A false
  // result makes it give up on the step that needed the word.
  static bool MemoryRead(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* view) {
    return static_cast<cl_DwarfCrashView*>(view)->Read(address, result, sizeof(*result));
  }
  // Seeds the innermost frame from the signal context rather than from the live thread, which by
  // now is past the fault.
  static bool SetInitialRegisters(Dwfl_Thread* thread, void* view) {
    auto* self = static_cast<cl_DwarfCrashView*>(view);
    Dwarf_Word registers[cl_DwarfCrashView::kRegisterCount];
    for (int i = 0; i < cl_DwarfCrashView::kRegisterCount; ++i) registers[i] = self->Register(i);
    if (!dwfl_thread_state_registers(thread, 0, cl_DwarfCrashView::kRegisterCount, registers))
      return false;
    // Slot 16, the return address column, holds RIP for this frame. The unwinder takes its
    // starting pc separately, so it has to be set in addition to the register array.
    dwfl_thread_state_register_pc(thread, registers[cl_DwarfCrashView::kRegisterCount - 1]);
    return true;
  }
  static int OnFrame(Dwfl_Frame* state, void* view) {
    auto* self = static_cast<cl_DwarfCrashView*>(view);
    cl_DwarfCrashView::st_Frame frame;
    // A pc of zero marks the end of the chain and is not recorded. Aborting here only stops the
    // walk; the frames already collected stay in m_Frames.
    if (!dwfl_frame_pc(state, &frame.pc, &frame.activation) || frame.pc == 0) return DWARF_CB_ABORT;
    for (int i = 0; i < cl_DwarfCrashView::kRegisterCount; ++i) {
      Dwarf_Word value = 0;
      // A register the unwinder could not recover stays marked unknown with the value 0, so
      // Evaluate can refuse an expression instead of computing an address from that 0.
      frame.known[i] = dwfl_frame_reg(state, static_cast<unsigned>(i), &value) == 0;
      frame.registers[i] = value;
    }
    self->m_Frames.push_back(frame);
    // The check follows the push, so the 256th frame is still stored and the list never grows
    // beyond kMaxFrames.
    return self->m_Frames.size() < kMaxFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
  }

  // Evaluates a DWARF location expression. `frame` is null for globals.
  static en_Location Evaluate(cl_DwarfCrashView const& view, Dwarf_Op const* ops, std::size_t count,
                              cl_DwarfCrashView::st_Frame const* frame, Dwarf_Addr bias,
                              bool haveFrameBase, std::uint64_t frameBase, std::uint64_t* address) {
    // A small stack machine: operations push or combine words, and the top word at the end is the
    // address. With rsp = 0x7ffc1000, the single operation breg7 +16 pushes 0x7ffc1010 and returns
    // LOC_Memory with that address. Nothing is written to *address on any other result.
    std::uint64_t stack[16];
    std::size_t depth = 0;
    auto reg = [&](unsigned number, std::uint64_t* value) {
      if (!frame || number >= cl_DwarfCrashView::kRegisterCount || !frame->known[number])
        return false;
      *value = frame->registers[number];
      return true;
    };
    for (std::size_t i = 0; i < count; ++i) {
      Dwarf_Op const& op = ops[i];
      std::uint64_t value = 0;
      // Checked before every operation, so each push below has a free slot. The price is that a
      // full stack ends the evaluation even if the next operation would have shrunk it.
      if (depth == sizeof(stack) / sizeof(stack[0])) return LOC_None;
      // The object is in the register itself, so there is no address to hand back.
      if (op.atom >= DW_OP_reg0 && op.atom <= DW_OP_reg31) return LOC_Register;
      if (op.atom >= DW_OP_lit0 && op.atom <= DW_OP_lit31) {
        stack[depth++] = op.atom - DW_OP_lit0;
        continue;
      }
      if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) {
        if (!reg(op.atom - DW_OP_breg0, &value)) return LOC_None;
        // Operands are unsigned 64-bit words, so a negative offset is stored as its two's
        // complement and the wrapping addition subtracts: 0x1000 plus 0xFFFFFFFFFFFFFFF0 gives
        // 0xFF0.
        stack[depth++] = value + op.number;
        continue;
      }
      switch (op.atom) {
        case DW_OP_regx:
          return LOC_Register;
        case DW_OP_addr:
          // The only operation that needs the bias: the expression holds the address as linked,
          // and the bias moves it to where the module was loaded.
          stack[depth++] = op.number + bias;
          break;
        case DW_OP_fbreg:
          // While the frame base itself is being evaluated, callers pass false here, so an
          // expression that defines the frame base through itself fails instead of using a
          // meaningless value.
          if (!haveFrameBase) return LOC_None;
          stack[depth++] = frameBase + op.number;
          break;
        case DW_OP_bregx:
          if (!reg(static_cast<unsigned>(op.number), &value)) return LOC_None;
          stack[depth++] = value + op.number2;
          break;
        case DW_OP_call_frame_cfa:
          // A cfa of 0 means it was never determined. Unwind fills it in after the walk, so
          // variables must not be described before Load has finished.
          if (!frame || !frame->cfa) return LOC_None;
          stack[depth++] = frame->cfa;
          break;
        case DW_OP_const1u:
        case DW_OP_const1s:
        case DW_OP_const2u:
        case DW_OP_const2s:
        case DW_OP_const4u:
        case DW_OP_const4s:
        case DW_OP_const8u:
        case DW_OP_const8s:
        case DW_OP_constu:
        case DW_OP_consts:
          stack[depth++] = op.number;
          break;
        case DW_OP_plus_uconst:
          // Operations that consume words check the depth first, because expressions come from
          // files that may be damaged and would otherwise index below the stack.
          if (depth < 1) return LOC_None;
          stack[depth - 1] += op.number;
          break;
        case DW_OP_plus:
        case DW_OP_minus:
          if (depth < 2) return LOC_None;
          --depth;
          // The second word from the top is the left operand: pushing 0x50 and then 0x10 makes
          // minus leave 0x40.
          stack[depth - 1] = op.atom == DW_OP_plus ? stack[depth - 1] + stack[depth]
                                                   : stack[depth - 1] - stack[depth];
          break;
        case DW_OP_deref:
          // Reads the full 8-byte word from the crashed process; if the memory is gone, the whole
          // expression counts as having no location.
          if (depth < 1 || !view.Read(stack[depth - 1], &value, sizeof(value))) return LOC_None;
          stack[depth - 1] = value;
          break;
        default:
          // Values that live nowhere in memory (pieces, implicit and
          // entry values, thread-local storage) are not listed.
          return LOC_None;
      }
    }
    // Without a pushed word, for example when `count` is 0, there is no top of stack to return.
    if (depth == 0) return LOC_None;
    *address = stack[depth - 1];
    return LOC_Memory;
  }
};

namespace {

// The description of variables of one scope: the frame (null for globals)
// and the module's address bias.
struct st_Scope {
  // One scope serves many symbols in turn. All fields but readFailed stay fixed once set up;
  // DescribeSymbol resets readFailed for each symbol.
  cl_DwarfCrashView const* view;
  cl_DwarfCrashView::st_Frame const* frame;
  Dwarf_Addr bias;
  // Stays 0 for globals, which have no pc to select a location list entry by.
  Dwarf_Addr pc;  // module-relative, for location lists
  bool haveFrameBase;
  std::uint64_t frameBase;
  // Set by AppendValueAt anywhere inside a nested aggregate and tested once at the top, so one
  // unreadable member makes DescribeSymbol replace the whole symbol's text.
  bool readFailed;
};

void AppendValueAt(st_Scope& scope, cl_SymbolText& text, Dwarf_Die* type, std::uint64_t address,
                   std::size_t size) {
  // Values are copied into 8 bytes and formatted as scalars, so only the scalar widths pass. A
  // 16-byte long double or an array of 12 bytes leaves the name without a value, and that does not
  // count as a failed read.
  if (size != 1 && size != 2 && size != 4 && size != 8) return;
  unsigned char bytes[8];
  if (!scope.view->Read(address, bytes, size)) {
    scope.readFailed = true;
    return;
  }
  AppendValue(text, KindOf(type), size, bytes, &ProbeRead,
              const_cast<cl_DwarfCrashView*>(scope.view));
}

// The members of an aggregate, each on a line of its own; false if the type
// has none to list.
bool DescribeType(st_Scope& scope, cl_SymbolText& text, char const* name, Dwarf_Die* type,
                  int level, std::uint64_t address) {
  // Printed even if false is returned afterwards; the caller then appends the value to the same
  // line, right behind the name.
  if (name) text.Printf(" %s", name);
  Dwarf_Die peeled;
  if (level >= kMaxNesting || dwarf_peel_type(type, &peeled) != 0) return false;
  int const tag = dwarf_tag(&peeled);
  if (tag != DW_TAG_structure_type && tag != DW_TAG_class_type && tag != DW_TAG_union_type)
    return false;
  Dwarf_Die child;
  if (dwarf_child(&peeled, &child) != 0) return false;
  bool listed = false;
  int members = 0;
  do {
    int const childTag = dwarf_tag(&child);
    // In a do-while loop `continue` jumps to the condition, so a skipped entry still advances to
    // its sibling.
    if (childTag != DW_TAG_member && childTag != DW_TAG_inheritance) continue;
    // Bit-fields are left out because their value cannot be read as whole bytes at a byte offset.
    if (dwarf_hasattr(&child, DW_AT_declaration) || dwarf_hasattr(&child, DW_AT_bit_size)) continue;
    Dwarf_Word offset = 0;
    Dwarf_Attribute attribute;
    // Members of a union may carry no offset, as all of them start at 0, so for a union the
    // absence is accepted and the initial 0 stands.
    if (dwarf_attr(&child, DW_AT_data_member_location, &attribute)) {
      if (dwarf_formudata(&attribute, &offset) != 0) continue;
    } else if (tag != DW_TAG_union_type) {
      continue;  // a static member
    }
    Dwarf_Die childType;
    if (!TypeOf(&child, &childType)) continue;
    // The line break after the aggregate's own name waits for the first member that is really
    // listed. An aggregate with none stays on one line and returns false.
    if (!listed) text.Printf("\r\n");
    listed = true;
    if (++members > kMaxMembers) break;
    // Members of the outermost aggregate get two tabs, one more than the symbol's own line, and
    // each nesting level adds another.
    for (int i = 0; i < level + 2; ++i) text.Printf("\t");
    char const* childName =
        childTag == DW_TAG_inheritance ? TypeDisplayName(&childType) : dwarf_diename(&child);
    // Offsets accumulate through the recursion: a member at offset 8 of a struct that sits at
    // offset 16 of a variable at 0x1000 is read from 0x1018. False means the member is a leaf, so
    // its value is appended here.
    if (!DescribeType(scope, text, childName, &childType, level + 1, address + offset))
      AppendValueAt(scope, text, &childType, address + offset, SizeOf(&childType));
    text.Printf("\r\n");
  } while (dwarf_siblingof(&child, &child) == 0);
  return listed;
}

// Entries without a name, a location or a type are passed over silently; only a symbol whose
// address was found but whose memory could not be read leaves a line saying so.
void DescribeSymbol(st_Scope& scope, Dwarf_Die* die, char const* prefix, cl_ReportText& out) {
  char const* name = dwarf_diename(die);
  if (!name) return;
  Dwarf_Attribute location;
  if (!dwarf_attr_integrate(die, DW_AT_location, &location)) return;
  Dwarf_Op* ops = nullptr;
  std::size_t count = 0;
  // Asks for the one expression valid at scope.pc. Zero means that no location list entry covers
  // the pc, as when a variable has been optimized away at this point.
  if (dwarf_getlocation_addr(&location, scope.pc, &ops, &count, 1) <= 0 || count == 0) return;
  std::uint64_t address = 0;
  if (st_UnwindAccess::Evaluate(*scope.view, ops, count, scope.frame, scope.bias,
                                scope.haveFrameBase, scope.frameBase, &address) != LOC_Memory)
    return;
  Dwarf_Die type;
  if (!TypeOf(die, &type)) return;

  cl_SymbolText text;
  text.Printf("%s'%s'", prefix, name);
  // The text is built in full before anything goes to `out`, so a read that fails halfway leaves
  // no partial description in the report.
  scope.readFailed = false;
  if (!DescribeType(scope, text, TypeDisplayName(&type), &type, 0, address))
    AppendValueAt(scope, text, &type, address, SizeOf(&type));
  if (scope.readFailed)
    out.Printf("punting on symbol %s\r\n", name);
  else
    out.Printf("\t%s\r\n", text.Text());
}

// Descends into namespaces only, so variables inside functions and classes are not reached. The
// depth limit bounds the recursion.
void DescribeGlobals(st_Scope& scope, Dwarf_Die* parent, cl_ReportText& out, int depth) {
  Dwarf_Die child;
  if (depth > 8 || dwarf_child(parent, &child) != 0) return;
  do {
    int const tag = dwarf_tag(&child);
    if (tag == DW_TAG_variable)
      DescribeSymbol(scope, &child, "", out);
    else if (tag == DW_TAG_namespace)
      DescribeGlobals(scope, &child, out, depth + 1);
  } while (dwarf_siblingof(&child, &child) == 0);
}

bool ParseMapsLine(char const* line, st_Mapping& mapping) {
  unsigned long long start = 0, end = 0, offset = 0;
  char permissions[8] = {};
  int pathStart = 0;
  // The skipped fields and %n do not add to sscanf's count, so 4 is the full score. %n records
  // where the rest of the line starts, and the path is taken from there whole, which keeps names
  // with spaces. For an anonymous mapping that rest is empty.
  if (std::sscanf(line, "%llx-%llx %7s %llx %*s %*s %n", &start, &end, permissions, &offset,
                  &pathStart) < 4)
    return false;
  mapping.start = start;
  mapping.end = end;
  mapping.offset = offset;
  mapping.readable = permissions[0] == 'r';
  mapping.writable = permissions[1] == 'w';
  mapping.executable = permissions[2] == 'x';
  if (pathStart > 0) mapping.path = line + pathStart;
  while (!mapping.path.empty() && (mapping.path.back() == '\n' || mapping.path.back() == ' '))
    mapping.path.pop_back();
  return true;
}

}  // namespace

// The view keeps a reference to `request`, not a copy, so the request must outlive it.
cl_DwarfCrashView::cl_DwarfCrashView(st_CrashRequest const& request) : m_Request(request) {
  std::string const maps = ProcFile("maps");
  std::size_t begin = 0;
  while (begin < maps.size()) {
    std::size_t end = maps.find('\n', begin);
    if (end == std::string::npos) end = maps.size();
    st_Mapping mapping;
    if (ParseMapsLine(maps.substr(begin, end - begin).c_str(), mapping))
      m_Mappings.push_back(mapping);
    begin = end + 1;
  }
  // Must come after the mappings are filled in, since ClassifyFault searches them to recognize a
  // stack overflow.
  m_Code = ClassifyFault();
}

// Ending the session also releases what libdw handed out, including the file names returned by
// SourceLine.
cl_DwarfCrashView::~cl_DwarfCrashView() {
  if (m_Dwfl) dwfl_end(m_Dwfl);
  if (m_MemFd >= 0) ::close(m_MemFd);
}

// Files under /proc do not report a usable size, so the file is read until a read returns nothing.
// A file that cannot be opened gives an empty string, and a failing read gives whatever arrived
// before it.
std::string cl_DwarfCrashView::ProcFile(char const* name) const {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(m_Request.pid), name);
  std::string contents;
  int const fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return contents;
  char buffer[16384];
  for (;;) {
    ssize_t const got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

std::size_t cl_DwarfCrashView::ReadPrefix(std::uint64_t address, void* out,
                                          std::size_t size) const {
  struct iovec local = {out, size};
  struct iovec remote = {reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
  ssize_t const got = ::process_vm_readv(m_Request.pid, &local, 1, &remote, 1, 0);
  if (got >= 0) return static_cast<std::size_t>(got);
  // Where the system call is refused, the process's memory file may still
  // be readable (it asks for the same permission, but some sandboxes filter
  // only the call).
  auto* self = const_cast<cl_DwarfCrashView*>(this);
  // The descriptor is opened at the first need and kept for later reads until the destructor
  // closes it; the cast lets this const method store it.
  if (self->m_MemFd < 0) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/mem", static_cast<int>(m_Request.pid));
    self->m_MemFd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (self->m_MemFd < 0) return 0;
  }
  ssize_t const read = ::pread(m_MemFd, out, size, static_cast<off_t>(address));
  return read > 0 ? static_cast<std::size_t>(read) : 0;
}

bool cl_DwarfCrashView::Read(std::uint64_t address, void* out, std::size_t size) const {
  if (size == 0) return true;
  // Refuses a range that wraps past the top of the address space: address 0xFFFFFFFFFFFFFFFC with
  // size 8 sums to 4, which is below the address.
  if (address + size < address) return false;
  return ReadPrefix(address, out, size) == size;
}

std::uint64_t cl_DwarfCrashView::Register(int dwarfNumber) const {
  return static_cast<std::uint64_t>(m_Request.machine.gregs[kGregOfDwarf[dwarfNumber]]);
}

// The instruction that faulted, not the data address it touched; that one is
// m_Request.faultAddress.
std::uint64_t cl_DwarfCrashView::ExceptionAddress() const {
  return static_cast<std::uint64_t>(m_Request.machine.gregs[REG_RIP]);
}

std::uint32_t cl_DwarfCrashView::ClassifyFault() const {
  int const code = m_Request.code;
  bool const fault = code > 0;  // raised by the processor, not sent
  switch (m_Request.signal) {
    case SIGSEGV: {
      if (!fault) break;
      // A stack overflow touches the guard region right beside the stack
      // pointer: an address that no accessible mapping holds.
      std::uint64_t const address = m_Request.faultAddress;
      std::uint64_t const sp = m_Request.stackPointer;
      // Measured in both directions, because a push or call touches memory below the stack
      // pointer, while a function that has already lowered it for a large frame may fault above
      // it.
      std::uint64_t const distance = address > sp ? address - sp : sp - address;
      if (distance <= kStackOverflowReach) {
        // A guard region may appear in the maps with no permissions at all, or not appear; both
        // count as inaccessible. A write into a read-only mapping near the stack pointer remains
        // an access violation.
        bool accessible = false;
        for (st_Mapping const& mapping : m_Mappings)
          if (address >= mapping.start && address < mapping.end)
            accessible = mapping.readable || mapping.writable || mapping.executable;
        if (!accessible) return EC_StackOverflow;
      }
      return EC_AccessViolation;
    }
    case SIGBUS:
      if (!fault) break;
      if (code == BUS_ADRALN) return EC_DatatypeMisalignment;
      if (code == BUS_ADRERR || code == BUS_OBJERR) return EC_InPageError;
      return EC_AccessViolation;
    case SIGFPE:
      if (!fault) break;
      switch (code) {
        case FPE_INTDIV:
          return EC_IntDivideByZero;
        case FPE_INTOVF:
          return EC_IntOverflow;
        case FPE_FLTDIV:
          return EC_FltDivideByZero;
        case FPE_FLTOVF:
          return EC_FltOverflow;
        case FPE_FLTUND:
          return EC_FltUnderflow;
        case FPE_FLTRES:
          return EC_FltInexactResult;
        case FPE_FLTSUB:
          return EC_ArrayBoundsExceeded;
        default:
          return EC_FltInvalidOperation;
      }
    case SIGILL:
      if (!fault) break;
      return code == ILL_PRVOPC || code == ILL_PRVREG ? EC_PrivInstruction : EC_IllegalInstruction;
    case SIGTRAP:
      // Unlike the other signals, this one is classified even if it was sent, and then reported as
      // a breakpoint.
      return code == TRAP_TRACE ? EC_SingleStep : EC_Breakpoint;
    default:
      break;
  }
  // No exception code of its own: the signal number stands for it.
  return static_cast<std::uint32_t>(m_Request.signal);
}

bool cl_DwarfCrashView::Load() {
  if (m_Loaded) return m_LoadResult;
  // Set before the attempt, so a failure is remembered too and later calls return it without
  // trying again.
  m_Loaded = true;
  m_Dwfl = dwfl_begin(&kCallbacks);
  if (!m_Dwfl) return false;
  dwfl_report_begin(m_Dwfl);
  if (dwfl_linux_proc_report(m_Dwfl, m_Request.pid) != 0 ||
      dwfl_report_end(m_Dwfl, nullptr, nullptr) != 0) {
    dwfl_end(m_Dwfl);
    // Cleared so that the destructor does not end the session twice and Modules() reports null.
    m_Dwfl = nullptr;
    return false;
  }
  m_LoadResult = true;
  // Needs the reported modules, because the unwinder finds its call frame information through
  // them. Its outcome does not change the result: at least one frame is present afterwards.
  Unwind();
  return true;
}

void cl_DwarfCrashView::Unwind() {
  // Static, so the table stays valid for as long as libdwfl calls through it. The two null entries
  // are the optional detach callbacks.
  static Dwfl_Thread_Callbacks const callbacks = {
      &st_UnwindAccess::NextThread,
      &st_UnwindAccess::GetThread,
      &st_UnwindAccess::MemoryRead,
      &st_UnwindAccess::SetInitialRegisters,
      nullptr,
      nullptr,
  };
  // The result of the walk is ignored on purpose of the flow: OnFrame also ends it by aborting,
  // and a partial stack is still used.
  if (dwfl_attach_state(m_Dwfl, nullptr, m_Request.pid, &callbacks, this))
    dwfl_getthread_frames(m_Dwfl, m_Request.tid, &st_UnwindAccess::OnFrame, this);
  if (m_Frames.empty()) {
    // Without an unwinder the faulting frame is still known.
    st_Frame frame;
    frame.pc = ExceptionAddress();
    frame.activation = true;
    for (int i = 0; i < kRegisterCount; ++i) {
      frame.registers[i] = Register(i);
      frame.known[i] = true;
    }
    m_Frames.push_back(frame);
  }
  // A second pass, because the fallback for frame i reads frame i + 1, which did not exist while
  // frame i was being recorded. If both ways fail, the cfa stays 0.
  for (std::size_t i = 0; i < m_Frames.size(); ++i) {
    if (FrameCfa(m_Frames[i])) continue;
    // The caller's stack pointer is where this frame began.
    if (i + 1 < m_Frames.size() && m_Frames[i + 1].known[kDwarfRsp])
      m_Frames[i].cfa = m_Frames[i + 1].registers[kDwarfRsp];
  }
}

std::uint64_t cl_DwarfCrashView::AdjustedPc(std::size_t index) const {
  st_Frame const& frame = m_Frames[index];
  // A return address may already belong to the next line or function.
  return frame.activation ? frame.pc : frame.pc - 1;
}

// Evaluates the unwind rule for the frame's pc with the frame's own registers, so these must be
// filled in first. False leaves the cfa untouched for Unwind to fill in otherwise.
bool cl_DwarfCrashView::FrameCfa(st_Frame& frame) {
  Dwarf_Addr const pc = frame.activation ? frame.pc : frame.pc - 1;
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, pc);
  if (!module) return false;
  // Tries .eh_frame first and .debug_frame second; a module may have either, and a table without a
  // usable rule for this pc passes on to the next.
  for (int table = 0; table < 2; ++table) {
    Dwarf_Addr bias = 0;
    Dwarf_CFI* cfi =
        table == 0 ? dwfl_module_eh_cfi(module, &bias) : dwfl_module_dwarf_cfi(module, &bias);
    if (!cfi) continue;
    Dwarf_Frame* rule = nullptr;
    if (dwarf_cfi_addrframe(cfi, pc - bias, &rule) != 0) continue;
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    std::uint64_t cfa = 0;
    bool found = false;
    if (dwarf_frame_cfa(rule, &ops, &count) == 0) {
      found = st_UnwindAccess::Evaluate(*this, ops, count, &frame, 0, false, 0, &cfa) == LOC_Memory;
    }
    // Freed only after Evaluate is done, because `ops` can point into the rule.
    std::free(rule);
    if (found) {
      frame.cfa = cfa;
      return true;
    }
  }
  return false;
}

// Returns a section index with an offset inside that section where one holds the address,
// otherwise the offset from the module's start. An address outside the modules, or a failed Load,
// gives the default result.
st_ModuleAddress cl_DwarfCrashView::ResolveModuleAddress(std::uint64_t address) {
  st_ModuleAddress result;
  if (!Load()) return result;
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, address);
  if (!module) return result;
  Dwarf_Addr start = 0;
  char const* name =
      dwfl_module_info(module, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (name) std::snprintf(result.path, sizeof(result.path), "%s", name);
  // Passed by pointer and rewritten by the call from an absolute address to a section-relative
  // one, hence the copy of `address`.
  Dwarf_Addr relative = address;
  Dwarf_Addr bias = 0;
  Elf_Scn* section = dwfl_module_address_section(module, &relative, &bias);
  if (section) {
    result.section = static_cast<unsigned int>(elf_ndxscn(section));
    result.offset = relative;
  } else {
    result.offset = address - start;
  }
  return result;
}

void cl_DwarfCrashView::WriteRegisters(cl_ReportText& text) {
  greg_t const* r = m_Request.machine.gregs;
  auto value = [&](int index) { return static_cast<unsigned long long>(r[index]); };
  // CS, GS, FS and (where the kernel saves it) SS share one word; Linux does
  // not save DS and ES, which are null selectors in 64-bit processes.
  auto const segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
  // For a word of 0x002B000000000033 this gives CS 0033, GS 0000, FS 0000 and SS 002B.
  unsigned const cs = segments & 0xFFFF;
  unsigned const gs = (segments >> 16) & 0xFFFF;
  unsigned const fs = (segments >> 32) & 0xFFFF;
  unsigned const ss = (segments >> 48) & 0xFFFF;
  text.Printf("\r\nRegisters:\r\n");
  text.Printf(
      "RAX:%016llX\r\nRBX:%016llX\r\nRCX:%016llX\r\nRDX:%016llX\r\nRSI:%016llX\r\nRDI:%016llX\r\n",
      value(REG_RAX), value(REG_RBX), value(REG_RCX), value(REG_RDX), value(REG_RSI),
      value(REG_RDI));
  text.Printf("CS:RIP:%04X:%016llX\r\n", cs, value(REG_RIP));
  text.Printf("SS:RSP:%04X:%016llX  RBP:%016llX\r\n", ss, value(REG_RSP), value(REG_RBP));
  text.Printf("DS:%04X  ES:%04X  FS:%04X  GS:%04X\r\n", 0u, 0u, fs, gs);
  text.Printf("Flags:%08X\r\n", static_cast<unsigned>(r[REG_EFL] & 0xFFFFFFFF));
}

bool cl_DwarfCrashView::LoadSymbols() { return Load(); }

// `index` must be below FrameCount(); here and in the other methods that take an index it is not
// checked.
st_StackFrame cl_DwarfCrashView::Frame(std::size_t index) const {
  st_StackFrame frame;
  frame.address = m_Frames[index].pc;
  frame.frame = m_Frames[index].cfa;
  return frame;
}

bool cl_DwarfCrashView::DescribeFunction(std::size_t index, cl_SymbolText& text) {
  Dwarf_Addr const pc = AdjustedPc(index);
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, pc);
  if (!module) return false;
  GElf_Off offset = 0;
  GElf_Sym symbol;
  char const* name = dwfl_module_addrinfo(module, pc, &offset, &symbol, nullptr, nullptr, nullptr);
  if (!name) return false;
  // The symbol was looked up at the adjusted pc, so the byte taken off a return address is added
  // back. Return address 0x401235 is looked up as 0x401234; with the symbol at 0x401200, 0x34 + 1
  // prints as +35.
  unsigned long long const displacement = offset + (m_Frames[index].pc - pc);
  text.Printf("%s+%llX", Demangle(name).c_str(), displacement);
  return true;
}

// The outputs are written only on success. The file name belongs to libdw and lasts as long as
// this view.
bool cl_DwarfCrashView::SourceLine(std::size_t index, char const** file, unsigned int* line) {
  Dwarf_Addr const pc = AdjustedPc(index);
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, pc);
  if (!module) return false;
  Dwfl_Line* record = dwfl_module_getsrc(module, pc);
  if (!record) return false;
  int number = 0;
  char const* name = dwfl_lineinfo(record, nullptr, &number, nullptr, nullptr, nullptr);
  if (!name || number <= 0) return false;
  *file = name;
  *line = static_cast<unsigned int>(number);
  return true;
}

void cl_DwarfCrashView::WriteFrameVariables(std::size_t index, cl_ReportText& text) {
  Dwarf_Addr const pc = AdjustedPc(index);
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, pc);
  if (!module) return;
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
  if (!unit) return;
  Dwarf_Die* scopes = nullptr;
  // Scopes come innermost first, in an array the caller must free. Nested blocks and inlined calls
  // therefore have lower indexes than the function around them.
  int const count = dwarf_getscopes(unit, pc - bias, &scopes);
  if (count <= 0) return;
  int function = -1;
  for (int i = 0; i < count && function < 0; ++i)
    if (dwarf_tag(&scopes[i]) == DW_TAG_subprogram) function = i;
  if (function >= 0) {
    st_Scope scope = {this, &m_Frames[index], bias, pc - bias, false, 0, false};
    Dwarf_Attribute base;
    Dwarf_Op* ops = nullptr;
    std::size_t length = 0;
    if (dwarf_attr_integrate(&scopes[function], DW_AT_frame_base, &base) &&
        dwarf_getlocation_addr(&base, pc - bias, &ops, &length, 1) > 0 && length > 0) {
      st_Frame const& frame = m_Frames[index];
      // Evaluate reports a bare register as LOC_Register without an address, but as a frame base
      // it means the register's value, so it is resolved here. Any other expression, such as one
      // yielding the CFA, goes through Evaluate.
      if (length == 1 && ops[0].atom >= DW_OP_reg0 && ops[0].atom <= DW_OP_reg31) {
        // The frame base is the register's content.
        unsigned const number = ops[0].atom - DW_OP_reg0;
        if (number < kRegisterCount && frame.known[number]) {
          scope.frameBase = frame.registers[number];
          scope.haveFrameBase = true;
        }
      } else {
        scope.haveFrameBase = st_UnwindAccess::Evaluate(*this, ops, length, &frame, bias, false, 0,
                                                        &scope.frameBase) == LOC_Memory;
      }
    }
    // The function's own parameters and locals, then those of the blocks
    // inside it that hold the address.
    for (int i = function; i >= 0; --i) {
      Dwarf_Die child;
      if (dwarf_child(&scopes[i], &child) != 0) continue;
      do {
        int const tag = dwarf_tag(&child);
        if (tag == DW_TAG_formal_parameter)
          DescribeSymbol(scope, &child, "Parameter ", text);
        else if (tag == DW_TAG_variable)
          DescribeSymbol(scope, &child, "Local ", text);
      } while (dwarf_siblingof(&child, &child) == 0);
    }
  }
  std::free(scopes);
}

// Covers each compilation unit of the module that holds `address`, not just the unit around it.
// Does nothing unless Load has succeeded.
void cl_DwarfCrashView::WriteGlobalVariables(std::uint64_t address, cl_ReportText& text) {
  if (!m_Dwfl) return;
  Dwfl_Module* module = dwfl_addrmodule(m_Dwfl, address);
  if (!module) return;
  Dwarf_Die* unit = nullptr;
  Dwarf_Addr bias = 0;
  while ((unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr) {
    // With no frame and no frame base, Evaluate refuses register and stack locations, so only
    // variables at fixed addresses are listed.
    st_Scope scope = {this, nullptr, bias, 0, false, 0, false};
    DescribeGlobals(scope, unit, text, 0);
  }
}

}  // namespace orvan::kernel::detail
