// i_ProcessMemory: samples of the process's working set, the bytes of its
// memory that are resident in physical memory, taken when Update is called.
//
//   orvan::kernel::i_ProcessMemory* memory =
//       orvan::kernel::cl_ProcessMemoryFactory::GetProcessMemory();
//   memory->Update();                       // e.g. once per frame
//   unsigned int now = memory->GetCurrentSize();
//
// The sizes are 32-bit: a working set beyond 4 GiB is cut to 4 GiB - 1, and
// the sum of all samples behind GetAvgSize wraps around after 4 GiB. An
// object belongs to one thread at a time.
#pragma once

#include "base.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT i_ProcessMemory : public cl_Root {
 public:
  char const* NameOfClass() const override { return "i_ProcessMemory"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Takes a sample: the current size, the sum, the count, and the smallest
  /// and largest sample seen. A sample that cannot be taken changes nothing.
  virtual void Update() = 0;

  /// The smallest and the largest sample seen; 0 before the first.
  unsigned int GetMinSize() const { return m_MinSize; }
  unsigned int GetMaxSize() const { return m_MaxSize; }
  /// The last sample; 0 before the first.
  unsigned int GetCurrentSize() const { return m_CurrentSize; }
  /// The sum of the samples divided by their number; 0 before the first.
  unsigned int GetAvgSize() const { return m_UpdateCount ? m_AccumSize / m_UpdateCount : 0; }

 protected:
  i_ProcessMemory() = default;

  /// Enters one sample of `bytes` into all fields; for the implementations.
  void AddSample(unsigned int bytes);

  void SetMinSize(unsigned int size) { m_MinSize = size; }
  void SetMaxSize(unsigned int size) { m_MaxSize = size; }
  void SetCurrentSize(unsigned int size) { m_CurrentSize = size; }
  void SetAccumSize(unsigned int size) { m_AccumSize = size; }
  unsigned int GetAccumSize() const { return m_AccumSize; }
  void IncrementUpdateCount() { ++m_UpdateCount; }

 private:
  unsigned int m_UpdateCount = 0;
  unsigned int m_MinSize = 0;
  unsigned int m_MaxSize = 0;
  unsigned int m_CurrentSize = 0;
  unsigned int m_AccumSize = 0;
};

class ORVAN_KERNEL_EXPORT cl_ProcessMemoryFactory : public cl_Root {
 public:
  char const* NameOfClass() const override { return "cl_ProcessMemoryFactory"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// The process's one sampler, made on the first call for this platform and
  /// kept to the end of the process (it is not handed to the singleton
  /// manager). Null only when it cannot be made.
  static i_ProcessMemory* GetProcessMemory();
};

}  // namespace orvan::kernel
