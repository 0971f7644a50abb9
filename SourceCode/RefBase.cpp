#include "RefBase.h"

#include "tracedheap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvan {

static_assert(sizeof(cl_SmartPointer<cl_RootRef>) == sizeof(cl_WeakPointer<cl_RootRef>),
              "smart and weak pointers share one layout");

cl_Root* cl_RootRef::CreateInstance() { return new cl_RootRef; }

cl_RootRef::cl_RootRef() : m_RefCnt(0) {}

cl_RootRef::cl_RootRef(cl_RootRef const& other) : cl_Root(other), m_RefCnt(0) {}

cl_RootRef& cl_RootRef::operator=(cl_RootRef const& other) {
  cl_Root::operator=(other);
  return *this;
}

cl_RootRef::~cl_RootRef() { ClearAllWeakRefs(); }

st_ObjectCreateStruct const* cl_RootRef::GetCreateStruct() const { return &m_cs; }

void cl_RootRef::RegisterHardRef(cl_SmartPointer<cl_RootRef>* pointer) {
  pointer->m_Index = static_cast<int>(m_HardRefs.size());
  m_HardRefs.push_back(pointer);
}

void cl_RootRef::Release(cl_SmartPointer<cl_RootRef>* pointer) {
  --m_RefCnt;
  if (pointer) {
    auto const Index = static_cast<unsigned int>(pointer->m_Index);
    bool const valid = Index < m_HardRefs.size();
    ORVAN_ASSERT_MSG(valid, "Index < m_HardRefs.size()");
    if (valid) {
      // The last entry takes the leaving pointer's place: constant time.
      m_HardRefs[Index] = m_HardRefs.back();
      ORVAN_ASSERT_MSG(m_HardRefs[Index], "m_HardRefs[Index]");
      if (m_HardRefs[Index]) m_HardRefs[Index]->m_Index = static_cast<int>(Index);
      m_HardRefs.pop_back();
    } else {
      // There is no entry at an invalid position to take the place.
      ORVAN_ASSERT_MSG(false, "m_HardRefs[Index]");
    }
    pointer->m_Index = -1;
  }
  if (m_RefCnt <= 0) {
    ORVAN_ASSERT_MSG(m_RefCnt >= 0, "cl_RootRef : Ref Count sub zero");
    // Only an object that `new` made can be deleted: it starts a block of the
    // traced heap. One on the stack, in static storage, inside another object
    // or an array, or placed into a buffer is reported and left whole, for
    // its owner to destroy as it always would. (The probe costs about what
    // the delete's own unregistering does, and only at an object's death.)
    if (!detail::IsTracedBlockStart(dynamic_cast<void const*>(this))) {
      ReportNotOnTheHeap();
      return;
    }
    delete this;
  }
}

void cl_RootRef::ReportNotOnTheHeap() const {
  st_ObjectCreateStruct const* record = GetCreateStruct();
  char const* name = record && record->m_ClassName ? record->m_ClassName : NameOfClass();
  char text[256];
  std::snprintf(text, sizeof text, "cl_RootRef : object '%s' is not on the heap; it is not deleted",
                name);
  ReportAssertion(text, __FILE__, __LINE__);
}

void cl_RootRef::ClearAllWeakRefs() {
  for (auto i = m_WeakRefs.begin(); i != m_WeakRefs.end(); ++i) {
    ORVAN_ASSERT((*i));
    if (*i) {
      (*i)->m_pObject = nullptr;
      (*i)->m_Index = -1;
    }
    *i = nullptr;
  }
  std::vector<cl_WeakPointer<cl_RootRef>*>().swap(m_WeakRefs);
}

void cl_RootRef::AddWeakRef(cl_WeakPointer<cl_RootRef>* pointer) {
  pointer->m_Index = static_cast<int>(m_WeakRefs.size());
  m_WeakRefs.push_back(pointer);
}

void cl_RootRef::RemoveWeakRef(cl_WeakPointer<cl_RootRef>* pointer) {
  auto const index = static_cast<std::size_t>(pointer->m_Index);
  if (index >= m_WeakRefs.size() || m_WeakRefs[index] != pointer) return;
  m_WeakRefs[index] = m_WeakRefs.back();
  m_WeakRefs[index]->m_Index = static_cast<int>(index);
  m_WeakRefs.pop_back();
}

// ---------------------------------------------------------------------------
// Tracing the holders of hard references

namespace {

constexpr std::size_t kTraceBufferSize = 4096;
constexpr std::size_t kTraceStopLength = 3900;
constexpr std::size_t kTraceLineSize = 256;
constexpr int kTraceMaxDepth = 3;
// Guard word in the header of a slot array's storage, behind the owner's address.
constexpr std::uint32_t kSlotArrayGuard = 0xBA4711ADu;
// Slot arrays inside slot arrays are followed this far, so that a corrupt
// header can never send the tracer round in circles.
constexpr int kMaxBlockHops = 8;

class TraceWriter {
 public:
  explicit TraceWriter(char* buffer) : m_pBuffer(buffer) { m_pBuffer[0] = '\0'; }

  void TraceHolders(cl_RootRef const* object, int depth) {
    for (unsigned int i = 0; i < object->GetHardRefCount(); ++i) {
      if (void const* ref = object->GetHardRef(i)) TraceReference(ref, object, depth, 0);
    }
  }

 private:
  void TraceReference(void const* ref, cl_RootRef const* target, int depth, int hops) {
    cl_Root* holder = nullptr;
    char const* className = "(unknown)";
    char const* holderName = "(unknown)";
    char const* note = "";

    void const* start = nullptr;
    std::size_t size = 0;
    // The word behind the first pointer-sized word of the block tells what the
    // block is: the magic of a root object (behind its vtable pointer) or the
    // guard of a slot array (behind the owning array's address).
    if (detail::FindTracedBlock(ref, start, size) &&
        size >= sizeof(void*) + sizeof(std::uint32_t)) {
      auto const* bytes = static_cast<unsigned char const*>(start);
      std::uint32_t word;
      std::memcpy(&word, bytes + sizeof(void*), sizeof word);
      if (word == kSlotArrayGuard) {
        if (hops < kMaxBlockHops) {
          void const* owner;
          std::memcpy(&owner, bytes, sizeof owner);
          TraceReference(owner, target, depth, hops + 1);
        }
        return;
      }
      if (word == cl_Root::kMagic) {
        try {
          holder = const_cast<cl_Root*>(static_cast<cl_Root const*>(start));
          if (st_ObjectCreateStruct const* record = holder->GetCreateStruct()) {
            className = record->m_ClassName;
            if (cl_ClassRegistrar::FindCreateStruct(className) != record) {
              note = "(invalid create pointer)";
            }
          }
          holderName = holder->GetName(true);
        } catch (...) {
          holder = nullptr;
          note = "(exception)";
        }
      }
    }

    if (m_Length > kTraceStopLength) return;
    if (m_Length > 0) Append("\n");
    char line[kTraceLineSize];
    std::snprintf(line, sizeof line, "%*s%s:", 4 * depth, "", target->GetName(true));
    Append(line);
    std::snprintf(line, sizeof line, "Ref: %s::%s %s", className, holderName, note);
    Append(line);

    if (depth < kTraceMaxDepth) {
      auto* refHolder = static_cast<cl_RootRef*>(cl_Root::DynamicCast(holder, &cl_RootRef::m_cs));
      if (refHolder) TraceHolders(refHolder, depth + 1);
    }
  }

  // Pieces that would not fit are cut at the end of the buffer.
  void Append(char const* text) {
    std::size_t const room = kTraceBufferSize - 1 - m_Length;
    std::size_t const length = std::min(std::strlen(text), room);
    std::memcpy(m_pBuffer + m_Length, text, length);
    m_Length += length;
    m_pBuffer[m_Length] = '\0';
  }

  char* m_pBuffer;
  std::size_t m_Length = 0;
};

}  // namespace

char const* cl_RootRef::TraceSmartpointer() const {
  // One buffer per thread: tracing two objects on two threads must not mix
  // their texts.
  thread_local char buffer[kTraceBufferSize];
  TraceWriter(buffer).TraceHolders(this, 0);
  return buffer;
}

}  // namespace orvan
