// cl_MemBlock: an owned, growable byte buffer counted in elements of a fixed
// size, which grows by a fixed number of elements at a time.
//
//   cl_MemBlock block;
//   block.Init(4, 10, 5);          // 40 bytes of capacity, grows by 20
//   block.Append(data, 30);        // used size 30
//   block.Append(data, 30);        // grows once to 60 bytes, used size 60
//
// The used size never shrinks except through Free. A block belongs to one
// thread at a time.
#pragma once

#include "base.h"

namespace orvan::kernel {

class ORVAN_KERNEL_EXPORT cl_MemBlock : public cl_Root {
 public:
  static st_ObjectCreateStruct m_cs;
  static cl_Root* CreateInstance();

  cl_MemBlock() = default;
  // A block owns its buffer; copies would free it twice.
  cl_MemBlock(cl_MemBlock const&) = delete;
  cl_MemBlock& operator=(cl_MemBlock const&) = delete;
  ~cl_MemBlock() override;

  st_ObjectCreateStruct const* GetCreateStruct() const override { return &m_cs; }
  char const* NameOfClass() const override { return "cl_MemBlock"; }
  char const* NameOfBaseClass() const override { return "cl_Root"; }

  /// Sets the element size, the capacity in elements and the growth step and
  /// allocates the buffer. False, changing nothing, on a block initialised before.
  bool Init(unsigned int elementSize, unsigned int elementCount, unsigned int growCount);
  /// Makes the used size at least `size`, growing the capacity in steps of the
  /// grow count. A smaller `size` changes nothing and succeeds. False, changing
  /// nothing, when the block cannot grow enough: grow count 0, never
  /// initialised, a capacity beyond 4 GiB, or no memory. Without
  /// `bKeepContents` a reallocated buffer's contents are undefined.
  bool Realloc(unsigned int size, bool bKeepContents);
  /// Copies `count` bytes behind the used size, growing as Realloc does.
  bool Append(void const* data, unsigned int count);
  /// Adds `elements` to the capacity and reallocates; 0 succeeds at once.
  bool Grow(unsigned int elements, bool bKeepContents);
  /// With `bKeepBuffer` only the used size becomes 0; otherwise the buffer is
  /// freed and capacity and used size become 0. Element size and grow count
  /// stay, so the block cannot be initialised again.
  void Free(bool bKeepBuffer);

  void* GetBuffer() const { return m_p_mem; }
  unsigned int GetSize() const { return m_Size; }
  unsigned int GetPhysicalSize() const { return m_ElementCount * m_ElementSize; }

 protected:
  /// Replaces the buffer by one of m_ElementCount × m_ElementSize bytes,
  /// copying the used bytes over when `bKeepContents` is set. On failure it
  /// asserts and keeps the old buffer.
  bool Alloc(bool bKeepContents);

 private:
  bool SetElementCount(unsigned long long elementCount, bool bKeepContents);

  unsigned char* m_p_mem = nullptr;
  unsigned int m_ElementSize = 0;
  unsigned int m_ElementCount = 0;
  unsigned int m_Size = 0;
  unsigned int m_GrowCount = 0;
};

}  // namespace orvan::kernel
