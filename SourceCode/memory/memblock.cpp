// Growth arithmetic of the block.
//
// Sizes are 32-bit, as the stored and reported sizes of the block are, but
// every product and sum that decides a capacity is computed in 64 bits first:
// a capacity that would not fit in 32 bits is refused instead of wrapping to a
// small buffer that later copies would overrun.
//
// Realloc grows the capacity in whole steps of the grow count. It computes the
// number of steps at once rather than adding one step at a time, which keeps
// it constant-time for a small step and a large request, and it refuses a
// request that no number of steps can reach (a grow count of 0, or a block
// that was never initialised) instead of looping.
//
// A failed allocation leaves the block as it was: the old buffer, capacity and
// used size stay valid, so a caller that ignores the false result still holds
// a consistent block.
#include "memory/memblock.h"

#include "debug.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace orvan::kernel {

namespace {
constexpr unsigned long long kMaxBytes = std::numeric_limits<unsigned int>::max();
// Reports of a failed allocation in Alloc carry this line, wherever Alloc sits.
constexpr int kAllocFailedLine = 102;  // hosts match this line
}  // namespace

cl_Root* cl_MemBlock::CreateInstance() { return new cl_MemBlock; }

cl_MemBlock::~cl_MemBlock() { Free(false); }

bool cl_MemBlock::Init(unsigned int elementSize, unsigned int elementCount,
                       unsigned int growCount) {
  if (m_ElementSize != 0) return false;
  if (static_cast<unsigned long long>(elementSize) * elementCount > kMaxBytes) return false;
  m_ElementSize = elementSize;
  m_ElementCount = elementCount;
  m_GrowCount = growCount;
  Alloc(false);
  return true;
}

bool cl_MemBlock::Realloc(unsigned int size, bool bKeepContents) {
  if (size <= m_Size) return true;
  if (size > GetPhysicalSize()) {
    // Without a growth step no number of steps reaches `size`.
    if (m_GrowCount == 0 || m_ElementSize == 0) return false;
    unsigned long long const stepBytes =
        static_cast<unsigned long long>(m_GrowCount) * m_ElementSize;
    unsigned long long const missing = size - GetPhysicalSize();
    unsigned long long const steps = (missing + stepBytes - 1) / stepBytes;
    if (!SetElementCount(m_ElementCount + steps * m_GrowCount, bKeepContents)) return false;
  }
  m_Size = size;
  return true;
}

bool cl_MemBlock::Append(void const* data, unsigned int count) {
  unsigned int const oldSize = m_Size;
  if (static_cast<unsigned long long>(oldSize) + count > kMaxBytes) return false;
  if (!Realloc(oldSize + count, true)) return false;
  if (count) std::memcpy(m_p_mem + oldSize, data, count);
  return true;
}

bool cl_MemBlock::Grow(unsigned int elements, bool bKeepContents) {
  if (elements == 0) return true;
  return SetElementCount(static_cast<unsigned long long>(m_ElementCount) + elements, bKeepContents);
}

void cl_MemBlock::Free(bool bKeepBuffer) {
  if (!m_p_mem) return;
  if (bKeepBuffer) {
    m_Size = 0;
    return;
  }
  delete[] m_p_mem;
  m_p_mem = nullptr;
  m_ElementCount = 0;
  m_Size = 0;
}

bool cl_MemBlock::SetElementCount(unsigned long long elementCount, bool bKeepContents) {
  if (elementCount * m_ElementSize > kMaxBytes) return false;
  unsigned int const oldCount = m_ElementCount;
  m_ElementCount = static_cast<unsigned int>(elementCount);
  if (Alloc(bKeepContents)) return true;
  m_ElementCount = oldCount;
  return false;
}

bool cl_MemBlock::Alloc(bool bKeepContents) {
  auto* fresh = new (std::nothrow) unsigned char[GetPhysicalSize()];
  ORVAN_ASSERT_AT(fresh, "m_p_mem", kAllocFailedLine);
  if (!fresh) return false;
  if (m_p_mem) {
    if (bKeepContents) std::memcpy(fresh, m_p_mem, std::min(m_Size, GetPhysicalSize()));
    delete[] m_p_mem;
  }
  m_p_mem = fresh;
  return true;
}

}  // namespace orvan::kernel
