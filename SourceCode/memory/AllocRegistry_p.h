// Layer: memory. The allocation registry (tracked blocks) itself.
//
// The allocation registry: per source file, the live allocations that were
// recorded with their file and line, and the list of live tracked blocks that
// the heap log and the leak report walk. Private to the library; exported for
// its tests.
//
// Two ways in:
// - RecordAllocation / RemoveAllocation, by hand, for any address;
// - the tracked allocation forms (ORVAN_NEW, memory/TrackedNew.h), which
//   record each block and remove it when it is freed, by whatever free or
//   delete (the allocation hook's platform layer sees every free), and which
//   keep guard bytes behind each block.
//
// Every operation locks the registry; the reports hold its lock while they
// read it (cl_RegistryLock). Records and file records come from malloc and
// never from the hook's point of view: the registry's own allocations are
// not counted.
#pragma once

#include "memory/AllocHook_p.h"
#include "orvan_kernel_export.h"

#include <cstddef>

namespace orvan {

struct st_AllocRecord;

/// One source file of the registry.
struct st_FileAlloc {
  char name[256];  // as recorded, cut to 255 characters
  st_FileAlloc* next;
  unsigned int current;  // bytes of its live recorded allocations
  unsigned int peak;     // highest value of current
  st_AllocRecord* allocations;
};

/// One live recorded allocation: 32 bytes on a 32-bit system, 56 on a 64-bit
/// one (pointers and the alignment of the address grow).
struct st_AllocRecord {
  st_AllocRecord* previous;
  st_AllocRecord* next;
  st_FileAlloc* file;
  unsigned int sequence;  // the registry's running count when recorded, from 0
  int line;
  unsigned int size;
  void* address;
  bool flag;  // the recorder's; the reports do not read it
};

/// Records `size` bytes at `address` for `file` and `line`: the file's record
/// is found by exact name or created at the front of the list (a null name is
/// recorded as "unknown"); the allocation goes to the front of the file's
/// list. Raises the file's peak and the global current and peak.
ORVAN_KERNEL_EXPORT void RecordAllocation(char const* file, int line, unsigned int size,
                                          void* address, bool flag);
/// Removes the first record with `address` (files and records in list
/// order); an address without a record is ignored. A file's peak stays.
ORVAN_KERNEL_EXPORT void RemoveAllocation(void* address);
/// Frees every record, file record and recycled record; the global current
/// and peak and the running count start again at 0. Tracked blocks stay
/// tracked (guards, heap log, leak report) but leave the registry.
ORVAN_KERNEL_EXPORT void ClearAllocationRegistry();

namespace detail {

/// Holds the registry's lock, with the allocation hook bypassed on this
/// thread (see AllocHook_p.h), for reading what the functions below return.
class ORVAN_KERNEL_EXPORT cl_RegistryLock {
 public:
  cl_RegistryLock();
  ~cl_RegistryLock();
  cl_RegistryLock(cl_RegistryLock const&) = delete;
  cl_RegistryLock& operator=(cl_RegistryLock const&) = delete;

 private:
  // Taken before the lock and given back after it.
  cl_HookBypass m_Bypass;
};

// REQUIRES for the four below: a cl_RegistryLock is held.
/// The most recently created file record, or null.
ORVAN_KERNEL_EXPORT st_FileAlloc* FirstFileAlloc();
/// Bytes of the live recorded allocations, and their highest value.
ORVAN_KERNEL_EXPORT unsigned int GlobalCurrent();
ORVAN_KERNEL_EXPORT unsigned int GlobalPeak();

/// A live tracked block, as the heap log and the leak report see it.
struct st_TrackedBlockView {
  void const* user;
  std::size_t size;
  char const* file;  // the pointer the allocation form was given
  int line;
  unsigned int sequence;  // the tracker's own running count
};
/// Calls `visit` for every live tracked block, oldest first.
ORVAN_KERNEL_EXPORT void VisitTrackedBlocks(void (*visit)(st_TrackedBlockView const& block,
                                                          void* context),
                                            void* context);

/// Checks the guard of every live tracked block and reports each damaged one
/// through the assertion channel; returns how many were damaged.
ORVAN_KERNEL_EXPORT unsigned int CheckTrackedBlocks();
/// With `always`, every tracked allocation and free checks all live blocks.
ORVAN_KERNEL_EXPORT void SetCheckAlways(bool always);
/// With leak checking on, the live tracked blocks are written into the leak
/// report file when the process ends (after the singletons are gone).
ORVAN_KERNEL_EXPORT void SetLeakCheck(bool on);
ORVAN_KERNEL_EXPORT bool IsLeakCheckOn();
/// Where the leak report and the damage reports go as well; null or empty
/// for nowhere. Copied (at most 4095 characters).
ORVAN_KERNEL_EXPORT void SetReportFile(char const* path);
/// Tracked allocations since the last reset, and their bytes.
ORVAN_KERNEL_EXPORT void GetTrackingCounters(long long& allocations, long long& bytes);
ORVAN_KERNEL_EXPORT void ResetTrackingCounters();

}  // namespace detail
}  // namespace orvan
