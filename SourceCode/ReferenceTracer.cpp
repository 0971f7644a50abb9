// The reference tracer behind cl_RootRef::TraceSmartpointer: for every hard
// reference to an object it names the object that holds the smart pointer,
// found through the traced heap, and goes on up the holders' own holders.
//
// A diagnostic: it scans the traced heap for each reference and is meant for
// debugging leaks and cycles, not for code that runs every frame.
#include "RefBase.h"
#include "tracedheap_p.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace orvan {

namespace {

constexpr std::size_t kTraceBufferSize = 4096;
constexpr std::size_t kTraceStopLength = 3900;
constexpr std::size_t kTraceLineSize = 256;
constexpr int kTraceMaxDepth = 3;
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
      if (word == detail::kSlotArrayGuard) {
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
