// The alternate signal stack of a thread, so that the crash hook can run
// even when the thread's own stack has overflowed. Private to the library.
#pragma once

namespace orvan::kernel::detail {

/// Gives the calling thread an alternate signal stack unless it has one,
/// and takes it away again at destruction. Hold one on every thread the
/// library starts, for the thread's whole life.
class cl_FaultStack {
 public:
  cl_FaultStack();
  ~cl_FaultStack();
  cl_FaultStack(cl_FaultStack const&) = delete;
  cl_FaultStack& operator=(cl_FaultStack const&) = delete;

 private:
  void* m_Memory = nullptr;
  unsigned long m_Size = 0;
};

/// The same for the calling thread for the rest of its life (the thread
/// that loads the library). Idempotent.
void KeepFaultStack();

}  // namespace orvan::kernel::detail
