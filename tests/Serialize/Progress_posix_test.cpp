// A progress callback that ends its own thread: pthread_exit unwinds the
// thread's stack by a forced unwind, which the run must let through (glibc
// aborts the process when a catch swallows it) while it detaches the stream
// on the way. The stream then loads on another thread as ever.
#include "Serialize/SerializeStream.h"
#include "fault_world.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <vector>

namespace orvan::kernel::test {
namespace {

struct st_ExitingLoad {
  cl_SerializeStream loader;
  cl_MemStream memory;
  bool returned = false;
};

bool ExitThread(void*, int, int) { pthread_exit(nullptr); }

void* LoadOnThread(void* context) {
  auto* run = static_cast<st_ExitingLoad*>(context);
  run->loader.Load(run->memory);
  run->returned = true;
  return nullptr;
}

TEST(ProgressOnPosixThreads, ACallbackThatEndsItsThreadLeavesTheStreamDetached) {
  DebugOutputCapture output;
  cl_Core core;
  t_Roots const world = BuildWorld();
  std::vector<unsigned char> const saved =
      SaveToMemory(world, SF_Versioning | SF_ObjectSizes | SF_Compress);
  st_ExitingLoad run;
  SetContents(run.memory, saved);
  run.loader.SetProgressCallback(&ExitThread, nullptr);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &LoadOnThread, &run), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_FALSE(run.returned);
  EXPECT_EQ(run.loader.GetStream(), nullptr);
  EXPECT_EQ(run.memory.GetRefCnt(), 0);

  run.loader.SetProgressCallback(nullptr, nullptr);
  cl_MemStream again;
  SetContents(again, saved);
  EXPECT_TRUE(run.loader.Load(again)) << LastError(run.loader);
  ExpectSameGraph(world, RootsOf(run.loader));
  Cut(RootsOf(run.loader));
  Cut(world);
}

}  // namespace
}  // namespace orvan::kernel::test
