// The crashed process as the reporting helper sees it on Linux: its memory
// (read with process_vm_readv), its mappings, its modules with their ELF
// symbols and DWARF debug information (elfutils libdw), and the call stack
// of the faulting thread, walked by libdw's unwinder from the registers the
// signal handler captured. x86-64. Private to the library.
#pragma once

#include "diagnostics/CrashReport_p.h"
#include "diagnostics/PosixCrashRequest_p.h"

#include <cstdint>
#include <string>
#include <vector>

struct Dwfl;
struct Dwfl_Module;
struct Dwfl_Frame;

namespace orvan::kernel::detail {

/// One line of /proc/PID/maps.
struct st_Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t offset = 0;
  bool readable = false;
  bool writable = false;
  bool executable = false;
  std::string path;
};

class cl_DwarfCrashView final : public i_CrashView {
 public:
  /// The general registers known per frame, in DWARF numbering: rax, rdx,
  /// rcx, rbx, rsi, rdi, rbp, rsp, r8 to r15, and the return address.
  static constexpr int kRegisterCount = 17;

  struct st_Frame {
    std::uint64_t pc = 0;
    bool activation = false;  // the innermost frame: pc is not a return address
    std::uint64_t registers[kRegisterCount] = {};
    bool known[kRegisterCount] = {};
    std::uint64_t cfa = 0;
  };

  explicit cl_DwarfCrashView(st_CrashRequest const& request);
  ~cl_DwarfCrashView() override;
  cl_DwarfCrashView(cl_DwarfCrashView const&) = delete;
  cl_DwarfCrashView& operator=(cl_DwarfCrashView const&) = delete;

  // i_CrashView
  std::uint32_t ExceptionCode() const override { return m_Code; }
  std::uint64_t ExceptionAddress() const override;
  st_ModuleAddress ResolveModuleAddress(std::uint64_t address) override;
  void WriteRegisters(cl_ReportText& text) override;
  bool LoadSymbols() override;
  std::size_t FrameCount() const override { return m_Frames.size(); }
  st_StackFrame Frame(std::size_t index) const override;
  bool DescribeFunction(std::size_t index, cl_SymbolText& text) override;
  bool SourceLine(std::size_t index, char const** file, unsigned int* line) override;
  void WriteFrameVariables(std::size_t index, cl_ReportText& text) override;
  void WriteGlobalVariables(std::uint64_t address, cl_ReportText& text) override;

  /// Reads memory of the crashed process; false if any byte cannot be read.
  bool Read(std::uint64_t address, void* out, std::size_t size) const;
  /// Reads as much of [address, address + size) as can be read from its
  /// start; the number of bytes read.
  std::size_t ReadPrefix(std::uint64_t address, void* out, std::size_t size) const;

  st_CrashRequest const& Request() const { return m_Request; }
  std::vector<st_Mapping> const& Mappings() const { return m_Mappings; }
  std::vector<st_Frame> const& Frames() const { return m_Frames; }
  /// Null until LoadSymbols succeeded.
  Dwfl* Modules() const { return m_Dwfl; }
  /// The contents of a file of the crashed process's /proc directory.
  std::string ProcFile(char const* name) const;

  /// Prepares modules and the call stack. False if the process's modules
  /// cannot be listed; the report then stops after the registers.
  bool Load();

 private:
  friend struct st_UnwindAccess;

  std::uint32_t ClassifyFault() const;
  std::uint64_t Register(int dwarfNumber) const;
  void Unwind();
  bool FrameCfa(st_Frame& frame);
  std::uint64_t AdjustedPc(std::size_t index) const;

  st_CrashRequest const& m_Request;
  std::uint32_t m_Code = 0;
  std::vector<st_Mapping> m_Mappings;
  std::vector<st_Frame> m_Frames;
  Dwfl* m_Dwfl = nullptr;
  bool m_Loaded = false;
  bool m_LoadResult = false;
  int m_MemFd = -1;
  std::string m_Scratch;  // the text behind the last function or file name handed out
};

/// Writes the minidump of the crash seen by `view` to `fd`. False if it
/// could not be written completely.
bool WriteMinidump(cl_DwarfCrashView& view, int fd);

}  // namespace orvan::kernel::detail
