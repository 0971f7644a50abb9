/*
 * Folds each sample into the running statistics.
 */
#include "memory/ProcessMemory.h"

namespace orvan::kernel {

void i_ProcessMemory::AddSample(unsigned int bytes) {
  // Without this, the minimum would stay at its initial 0.
  bool const first = m_UpdateCount == 0;
  m_CurrentSize = bytes;
  m_AccumSize += bytes;
  ++m_UpdateCount;
  if (first || bytes < m_MinSize) m_MinSize = bytes;
  if (first || bytes > m_MaxSize) m_MaxSize = bytes;
}

}  // namespace orvan::kernel
