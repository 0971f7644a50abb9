#include "Core/Core.h"
#include "KernelLib.h"
#include "base.h"
#include "memory/AllocHook.h"
#include "memory/MemoryStatistics.h"
#include "singletonmanager/SingletonManager.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// InitLib and ExitLib change the whole process (the current core, the class
// registry), so each case runs in a child process of its own.
namespace orvan::kernel {
namespace {

bool g_ArmedStatic = false;

// Made while the test program loads, like the library's own static objects:
// it is destroyed after the singletons.
struct st_LoadTimeObject {
  ~st_LoadTimeObject() {
    if (g_ArmedStatic) std::fprintf(stderr, "~static;");
  }
} g_LoadTimeObject;

class Named : public cl_Root {
 public:
  explicit Named(char const* name) : m_Name(name) {}
  ~Named() override {
    // The class registry was emptied by ExitLib before.
    bool const empty = cl_ClassRegistrar::CreateObject("cl_MemBlock") == nullptr;
    std::fprintf(stderr, "~%s%s;", m_Name, empty ? "" : "(registry not empty)");
  }
  char const* m_Name;
};

[[noreturn]] void StartAndExit() {
  static cl_Core core;
  bool const started = InitLib(core);
  bool const current = cl_Core::GetInstance() == &core;
  bool const hook = cl_MemoryStatistics::IsHookInstalled() == IsAllocHookBuilt();
  std::fprintf(stderr, "%s%s%s;", started ? "started" : "failed", current ? ",current" : "",
               hook ? ",hook" : "");
  std::exit(0);
}

TEST(KernelLibDeathTest, InitLibMakesTheHostsCoreCurrentAndInstallsTheHook) {
  EXPECT_EXIT(StartAndExit(), ::testing::ExitedWithCode(0), "^started,current,hook;$");
}

[[noreturn]] void StopTwiceAndExit() {
  static cl_Core core;
  InitLib(core);
  cl_SingletonManager::GetInstance()->RegisterSingleton(new Named("S"));
  bool const ok = ExitLib();
  bool const empty = cl_ClassRegistrar::CreateObject("cl_Core") == nullptr &&
                     cl_ClassRegistrar::GetClassCount() == 0;
  bool const again = ExitLib();
  std::fprintf(stderr, "%s%s%s;", ok ? "stopped" : "failed", empty ? ",empty" : "",
               again ? ",again" : "");
  std::exit(0);
}

TEST(KernelLibDeathTest, ExitLibEmptiesTheRegistryWhileSingletonsStay) {
  // The singleton goes only when the process ends, after the "stopped" line.
  EXPECT_EXIT(StopTwiceAndExit(), ::testing::ExitedWithCode(0), "^stopped,empty,again;~S;$");
}

[[noreturn]] void ExitWithoutStart() {
  std::fprintf(stderr, "%s;", ExitLib() && ExitLib() ? "ok" : "failed");
  std::exit(0);
}

TEST(KernelLibDeathTest, ExitLibWithoutInitLib) {
  EXPECT_EXIT(ExitWithoutStart(), ::testing::ExitedWithCode(0), "^ok;$");
}

[[noreturn]] void UseAndUnload() {
  static cl_Core core;
  InitLib(core);
  g_ArmedStatic = true;
  auto* manager = cl_SingletonManager::GetInstance();
  manager->RegisterSingleton(new Named("A"));
  manager->RegisterSingleton(new Named("B"));
  manager->RegisterSingleton(new Named("D"));
  ExitLib();
  std::fprintf(stderr, "exit;");
  std::exit(0);
}

TEST(KernelLibDeathTest, UnloadingDestroysSingletonsLastFirstThenTheStaticObjects) {
  EXPECT_EXIT(UseAndUnload(), ::testing::ExitedWithCode(0), "^exit;~D;~B;~A;~static;$");
}

}  // namespace
}  // namespace orvan::kernel
