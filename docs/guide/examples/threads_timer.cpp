// An engine thread that shares a counter under a critical section, and a
// frame loop whose clock calls an interval callback and a one-shot callback.
#include "Kernel.h"

#include <cstdio>

using namespace orvan;
using namespace orvan::kernel;

// Work shared between the worker and the main thread, under one lock.
struct st_Shared {
  i_SimpleSyncObject* m_pLock = cl_KernelObjectsFactory::CreateCriticalSection();
  int m_Jobs = 0;
  bool m_bFinished = false;
  ~st_Shared() { cl_KernelObjectsFactory::DestroyCriticalSection(m_pLock); }
};

class cl_Worker : public cl_Thread {
 public:
  explicit cl_Worker(st_Shared& shared) : m_Shared(shared) {}
  char const* NameOfClass() const override { return "cl_Worker"; }  // the thread's name

 private:
  unsigned int Run() override {
    while (!MustTerminate()) {  // Terminate only asks; the body decides
      {
        cl_SingleLock guard(m_Shared.m_pLock, true);
        ++m_Shared.m_Jobs;
      }
      cl_Thread::Sleep(1);
    }
    cl_SingleLock guard(m_Shared.m_pLock, true);
    m_Shared.m_bFinished = true;  // the last thing Run does
    return 0;
  }
  st_Shared& m_Shared;
};

class cl_Counter : public i_TimerCallback {
 public:
  void OnTimer() override { ++m_Calls; }
  int m_Calls = 0;
};

int main() {
  cl_Core core;
  InitLib(core);

  st_Shared shared;
  cl_Worker worker(shared);
  bool ok = worker.Create(true, 256 * 1024);  // suspended, 256 KiB of stack
  ok = ok && worker.SetPriority(i_Thread::PR_BelowNormal) && worker.Resume();

  cl_Timer* timer = cl_Timer::GetInstance();
  timer->Init();
  cl_Counter every50ms, once;
  timer->RegisterCallback(&every50ms, 50, false, false);
  timer->RegisterCallback(&once, 100, true, false);  // one shot
  for (int frame = 0; frame < 20; ++frame) {         // 20 frames of at least 20 ms
    cl_Thread::Sleep(20);
    timer->Update();  // callbacks run here, on this thread
  }
  timer->UnregisterCallback(&every50ms);
  timer->Update();  // the removal takes effect at the next Update
  std::printf("game time at least 0.4 s: %s\n", timer->GetTime() >= 0.4f ? "yes" : "no");
  std::printf("interval callback ran: %s, one-shot ran %d time(s)\n",
              every50ms.m_Calls >= 2 ? "yes" : "no", once.m_Calls);

  worker.Terminate();
  for (bool finished = false; !finished;) {  // cl_Thread has no join: wait for its flag
    cl_Thread::Sleep(1);
    cl_SingleLock guard(shared.m_pLock, true);
    finished = shared.m_bFinished;
  }
  std::printf("worker started: %s, did some jobs: %s\n", ok ? "yes" : "no",
              shared.m_Jobs > 0 ? "yes" : "no");
  ExitLib();
  return ok && once.m_Calls == 1 ? 0 : 1;
}
