#include "Core/Core.h"
#include "Core/CoreNode.h"
#include "KernelLib.h"
#include "Serialize/SerialClass.h"
#include "Serialize/SerializeStream.h"
#include "base.h"
#include "memory/AllocHook.h"
#include "memory/MemoryStatistics.h"
#include "singletonmanager/SingletonManager.h"
#include "streams/MemStream.h"
#include "support/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A host class with an automatic member, so that a load after a restart
// needs the member lists of the host's classes and of the library's.
class tPlayer : public cl_CoreNode {
  ORVAN_SERIAL_CLASS(tPlayer, cl_CoreNode)
  int m_Gold = 0;
};
ORVAN_DEFINE_SERIAL_CLASS(tPlayer, cl_CoreNode, 1, m_Gold);

std::vector<unsigned char> SaveWorld(cl_CoreNode& world, unsigned int flags) {
  cl_SerializeStream saver;
  saver.AddSerializeable(world);
  saver.SetSerializeFlags(flags);
  cl_MemStream memory;
  if (!saver.Save(memory)) return {};
  return {memory.GetData(), memory.GetData() + memory.GetSize()};
}

// The loaded world is the saved one: World (Year 1400) over the player
// Hero with 7 gold.
bool LoadsTheWorld(std::vector<unsigned char> const& bytes) {
  cl_MemStream memory;
  memory.SetData(bytes.data(), static_cast<int>(bytes.size()));
  cl_SerializeStream loader;
  if (bytes.empty() || !loader.Load(memory) || loader.GetSerializeableCnt() != 1) return false;
  auto* world = KindCast<cl_CoreNode>(loader.GetSerializeable(0));
  auto* hero = world ? KindCast<tPlayer>(world->FindChild("Hero")) : nullptr;
  return hero && world->GetValueInt("Year") == 1400 && hero->m_Gold == 7;
}

[[noreturn]] void RestartAndLoad() {
  static cl_Core core;
  InitLib(core);
  cl_SmartPointer<cl_CoreNode> world = new cl_CoreNode("World");
  world->SetValueInt("Year", 1400);
  auto* hero = new tPlayer;
  hero->SetName("Hero");
  hero->m_Gold = 7;
  world->AddChild(*hero);
  std::vector<unsigned char> const byName = SaveWorld(*world, SF_Versioning | SF_ObjectSizes);
  std::vector<unsigned char> const byID = SaveWorld(*world, SF_Versioning | SF_ClassIDs);
  unsigned int const playerID = tPlayer::m_cs.m_RegistrationID;

  ExitLib();
  // A module that loads while the library is stopped registers a class.
  static st_ObjectCreateStruct late("tLateClass", &cl_Root::CreateInstance, &cl_Root::m_cs, 0);
  bool const stopped = !cl_ClassRegistrar::FindCreateStruct("tLateClass") &&
                       !cl_ClassRegistrar::FindCreateStruct("cl_CoreNode");
  bool const restarted = InitLib(core);

  struct st_Check {
    char const* name;
    bool ok;
  };
  st_Check const checks[] = {
      {"nothing by name while stopped", stopped},
      {"InitLib", restarted},
      {"library class by name",
       cl_ClassRegistrar::FindCreateStruct("cl_CoreNode") == &cl_CoreNode::m_cs},
      {"library registration IDs",
       cl_RootRef::m_cs.m_RegistrationID == 28 &&
           cl_ClassRegistrar::GetCreateStructByID(28) == &cl_RootRef::m_cs},
      {"host registration ID",
       tPlayer::m_cs.m_RegistrationID == playerID &&
           cl_ClassRegistrar::GetCreateStructByID(playerID) == &tPlayer::m_cs},
      {"late class after the others",
       cl_ClassRegistrar::FindCreateStruct("tLateClass") == &late &&
           late.m_RegistrationID > playerID &&
           cl_ClassRegistrar::GetCreateStructByID(late.m_RegistrationID) == &late},
      {"load by class name", LoadsTheWorld(byName)},
      {"load by registration ID", LoadsTheWorld(byID)},
  };
  for (st_Check const& check : checks) {
    if (!check.ok) std::fprintf(stderr, "failed: %s;", check.name);
  }
  if (!ExitLib()) std::fprintf(stderr, "failed: ExitLib;");
  std::fprintf(stderr, "done;");
  std::exit(0);
}

TEST(KernelLibDeathTest, ASecondInitLibGivesAWorkingLibrary) {
  EXPECT_EXIT(RestartAndLoad(), ::testing::ExitedWithCode(0), "^done;$");
}

// InitLib and ExitLib from a thread other than the one that started the
// library are refused and reported; after ExitLib any thread may start it.
[[noreturn]] void CallFromAnotherThread() {
  static cl_Core other;
  static cl_Core core;  // made last: it would be current even without InitLib
  orvan::test::AssertCapture asserts;
  InitLib(core);
  bool stoppedThere = true;
  bool startedThere = true;
  std::thread([&] {
    stoppedThere = ExitLib();
    startedThere = InitLib(other);
  }).join();
  bool const refusedThere = !stoppedThere && !startedThere;
  bool const untouched = cl_Core::GetInstance() == &core &&
                         cl_ClassRegistrar::FindCreateStruct("cl_CoreNode") == &cl_CoreNode::m_cs;
  std::vector<std::string> const reports = asserts.Texts();
  asserts.Clear();

  bool const stoppedHere = ExitLib();
  std::thread([&] { startedThere = InitLib(other); }).join();
  bool const handedOver =
      stoppedHere && startedThere && cl_Core::GetInstance() == &other && asserts.Texts().empty();

  std::string const elsewhere =
      " : the library was started on another thread, which alone may call InitLib and ExitLib "
      "until its ExitLib; this call did nothing";
  if (!refusedThere) std::fprintf(stderr, "not refused;");
  if (!untouched) std::fprintf(stderr, "changed;");
  if (reports != std::vector<std::string>{"ExitLib" + elsewhere, "InitLib" + elsewhere}) {
    std::fprintf(stderr, "reports:");
    for (std::string const& report : reports) std::fprintf(stderr, " [%s]", report.c_str());
    std::fprintf(stderr, ";");
  }
  if (!handedOver) std::fprintf(stderr, "not handed over;");
  std::fprintf(stderr, "done;");
  std::exit(0);
}

TEST(KernelLibDeathTest, OnlyTheThreadThatStartedTheLibraryMayStopOrRestartIt) {
  EXPECT_EXIT(CallFromAnotherThread(), ::testing::ExitedWithCode(0), "^done;$");
}

// Two threads that start and stop the library over and over take turns: a
// thread's call while the other one has the library started is refused with
// a report, every start that worked is stopped again by its own thread, and
// the library works afterwards.
std::atomic<int> g_RaceReports{0};

void CountReport(char const*, char const*, int) { ++g_RaceReports; }

[[noreturn]] void StartAndStopOnTwoThreads() {
  static cl_Core core;
  SetAssertHandler(&CountReport);
  struct st_Tally {
    int started = 0;
    int stopped = 0;
    int refused = 0;
  };
  st_Tally tallies[2];
  auto const run = [](st_Tally& tally) {
    for (int i = 0; i < 100; ++i) {
      InitLib(core) ? ++tally.started : ++tally.refused;
      ExitLib() ? ++tally.stopped : ++tally.refused;
    }
  };
  std::thread first(run, std::ref(tallies[0]));
  std::thread second(run, std::ref(tallies[1]));
  first.join();
  second.join();
  SetAssertHandler(nullptr);

  int refused = 0;
  for (st_Tally const& tally : tallies) {
    refused += tally.refused;
    if (tally.started > tally.stopped) std::fprintf(stderr, "left started;");
  }
  if (refused != g_RaceReports)
    std::fprintf(stderr, "%d refused, %d reports;", refused, g_RaceReports.load());
  cl_SmartPointer<cl_RootRef> node = KindCast<cl_RootRef>(
      InitLib(core) ? cl_ClassRegistrar::CreateObject("cl_CoreNode") : nullptr);
  if (!node) std::fprintf(stderr, "not working afterwards;");
  node = nullptr;
  ExitLib();
  std::fprintf(stderr, "done;");
  std::exit(0);
}

TEST(KernelLibDeathTest, TwoThreadsThatStartAndStopTheLibraryTakeTurns) {
  EXPECT_EXIT(StartAndStopOnTwoThreads(), ::testing::ExitedWithCode(0), "^done;$");
}

// A call of ExitLib from inside InitLib (here from the assertion handler,
// which InitLib calls for a record that came twice) is refused as well.
std::vector<std::string> g_Reports;

void StopOnFirstReport(char const* text, char const*, int) {
  g_Reports.emplace_back(text);
  if (g_Reports.size() == 1 && ExitLib()) g_Reports.emplace_back("stopped inside InitLib");
}

[[noreturn]] void StopFromInsideInitLib() {
  static cl_Core core;
  InitLib(core);
  ExitLib();
  static st_ObjectCreateStruct twin("cl_CoreNode", &cl_Root::CreateInstance, &cl_Root::m_cs, 0);
  SetAssertHandler(&StopOnFirstReport);
  bool const started = InitLib(core);
  SetAssertHandler(nullptr);
  if (!started) std::fprintf(stderr, "not started;");
  if (cl_ClassRegistrar::FindCreateStruct("cl_CoreNode") != &cl_CoreNode::m_cs) {
    std::fprintf(stderr, "registry changed;");
  }
  for (std::string const& report : g_Reports) std::fprintf(stderr, "[%s]", report.c_str());
  std::exit(0);
}

TEST(KernelLibDeathTest, ExitLibWhileInitLibRunsIsRefused) {
  EXPECT_EXIT(StopFromInsideInitLib(), ::testing::ExitedWithCode(0),
              "^\\[cl_ClassRegistrar : Class 'cl_CoreNode' is registered twice; the second record "
              "is ignored\\]\\[ExitLib : called from inside InitLib or ExitLib; this call did "
              "nothing\\]$");
}

}  // namespace
}  // namespace orvan::kernel
