// cl_MemDump: the memory-report singleton. It switches leak checking on and
// heap checking on and off, reads the system's memory status, and writes the
// reports of the allocation registry (memory/AllocRegistry_p.h) into text
// files.
//
//   orvan::cl_MemDump* dump = orvan::cl_MemDump::GetInstance();
//   dump->SetMemDumpFilename("Memory.txt");
//   dump->DumpAllocsBySourceFile("after level load");
//   orvan::cl_MemDump::DumpMemoryLog("HeapLog.txt");
//
// Making the singleton creates (or empties) "MemLeaks.txt" in the working
// directory and turns leak checking on: when the process ends, after the
// singletons are gone, the blocks of ORVAN_NEW (memory/TrackedNew.h) that
// are still alive are listed there, one line each with file, line, running
// number, address and size; damage that the heap check finds is appended
// there too.
//
// Report lines are written through DumpString, which appends each to the file
// set with SetMemDumpFilename and ends it with "\r\n"; some lines carry line
// feeds of their own. A file that cannot be opened is skipped without a word.
// The registry and the reports are meant for one thread at a time; they lock
// the registry while they read it. The class record exists from the start so
// that the registration IDs of the library's classes keep their order;
// creating "cl_MemDump" by name yields a plain cl_Root.
#pragma once

#include "base.h"

namespace orvan {

struct st_FileAlloc;

class ORVAN_KERNEL_EXPORT cl_MemDump : public cl_Root {
 public:
  static st_ObjectCreateStruct m_cs;

  /// One line of a file section: the calls at one source line.
  struct st_MemSum {
    st_MemSum* next;
    int line;
    unsigned int count;
    unsigned int size;
  };

  /// The system's memory status. Memory load is the percentage of physical
  /// memory in use; the rest are bytes.
  struct st_MemoryStats {
    unsigned int m_MemoryLoad;
    unsigned long long m_TotalPhys;
    unsigned long long m_AvailPhys;
    unsigned long long m_TotalPageFile;
    unsigned long long m_AvailPageFile;
    unsigned long long m_TotalVirtual;
    unsigned long long m_AvailVirtual;
  };

  /// The singleton, made on the first call and handed to the singleton
  /// manager, which destroys it when the library goes down; a call after
  /// that makes a new one.
  static cl_MemDump* GetInstance();

  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
  char const* NameOfClass() const override { return "cl_MemDump"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Checks the guard bytes of every live ORVAN_NEW block; each damaged one
  /// is reported through the assertion channel (at the block's file and
  /// line) and appended to "MemLeaks.txt".
  static void CheckMemory();
  /// With true, every tracked allocation and free checks all live tracked
  /// blocks (slow: for hunting damage); with false only the freed block's own
  /// guard is checked. Either way leak checking is on afterwards.
  static void SetMemoryCheck(bool bCheck);
  /// On Linux: physical memory from /proc/meminfo (MemTotal, MemAvailable),
  /// the page file as the commit limit (CommitLimit, less Committed_AS), the
  /// virtual address space of the process (its RLIMIT_AS, or the whole user
  /// address space, less its VmSize). Fields that cannot be read are 0.
  static void GetMemoryStats(st_MemoryStats& stats);
  /// The performance counters: tracked allocations since the reset, and
  /// their bytes.
  static void ResetMemoryPerformace();
  static void GetMemoryPerformace(long long& allocations, long long& bytes);

  void EnableDumpOnExit(bool bDump) { m_bDumpOnExit = bDump; }
  /// Copies at most 255 characters; null or empty makes every report line go
  /// nowhere.
  void SetMemDumpFilename(char const* name);

  /// Writes into the file `name` one line per call site of the live
  /// ORVAN_NEW blocks: total bytes, the size of the site's oldest block, the
  /// number of blocks, file and line. Sites are ordered by the address of
  /// their file-name text, then by line; a site whose oldest block has 0
  /// bytes is left out.
  static void DumpMemoryLog(char const* name);
  /// Every file with live recorded bytes: its section with one line per
  /// source line. A null context is written as "No Context".
  void DumpAllocsBySourceFile(char const* context);
  /// One line per file with live recorded bytes.
  void DumpAllocsBySourceFileSummarized(char const* context);
  /// The same two reports through the log channel, which discards them.
  void LogAllocsBySourceFile(char const* context);
  void LogAllocsBySourceFileSummarized(char const* context);
  /// Does nothing.
  void DumpAllAllocsByAllocOrder(char const* context);
  void DumpPeakUsage();
  void DumpCurrentUsage();

 protected:
  cl_MemDump();
  ~cl_MemDump() override;
  cl_MemDump(cl_MemDump const&) = delete;
  cl_MemDump& operator=(cl_MemDump const&) = delete;

  void DumpString(char const* text);
  void LogString(char const* text);
  st_MemSum* FindMemSum(int line);
  void AddMemSum(int line, unsigned int size);
  void BeginMemSum();
  void EndMemSum();
  void DumpMemSum(st_FileAlloc* file);
  void LogMemSum(st_FileAlloc* file);

  char m_Filename[256];
  bool m_bDumpOnExit;
  st_MemSum* m_pMemSums;

 private:
  using t_Writer = void (cl_MemDump::*)(char const*);
  void WriteMemSum(st_FileAlloc* file, t_Writer write);
  void WriteBySourceFile(char const* context, t_Writer write, bool summarized);
};

}  // namespace orvan
