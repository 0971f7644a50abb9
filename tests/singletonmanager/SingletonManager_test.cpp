#include "singletonmanager/SingletonManager.h"

#include "RefBase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace orvan::kernel {
namespace {

std::vector<std::string> g_Destroyed;

// Destruction is logged for the in-process tests and written to stderr for the
// tests that watch a child process unload.
class Plain : public cl_Root {
 public:
  explicit Plain(char const* name) : m_Name(name) {}
  ~Plain() override {
    g_Destroyed.push_back(m_Name);
    std::fprintf(stderr, "~%s;", m_Name);
  }
  char const* m_Name;
};

class Counted : public cl_RootRef {
 public:
  explicit Counted(char const* name) : m_Name(name) {}
  ~Counted() override {
    g_Destroyed.push_back(m_Name);
    std::fprintf(stderr, "~%s;", m_Name);
  }
  char const* m_Name;
};

class SingletonManager : public ::testing::Test {
 protected:
  void SetUp() override { g_Destroyed.clear(); }
  void TearDown() override { Manager()->ShutDown(); }
  static cl_SingletonManager* Manager() { return cl_SingletonManager::GetInstance(); }
};

TEST_F(SingletonManager, IsOneUnregisteredRootObject) {
  EXPECT_EQ(Manager(), cl_SingletonManager::GetInstance());
  EXPECT_STREQ(Manager()->NameOfClass(), "cl_SingletonManager");
  EXPECT_STREQ(Manager()->NameOfBaseClass(), "cl_Root");
}

TEST_F(SingletonManager, ShutDownGoesLastRegisteredFirst) {
  Manager()->RegisterSingleton(new Plain("A"));
  Manager()->RegisterSingleton(new Counted("B"));
  Manager()->RegisterSingleton(nullptr);
  Manager()->RegisterSingleton(new Plain("D"));
  Manager()->ShutDown();
  EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("D", "B", "A"));
  Manager()->ShutDown();  // nothing left
  EXPECT_EQ(g_Destroyed.size(), 3u);
}

TEST_F(SingletonManager, CountedSingletonHeldElsewhereSurvives) {
  auto* counted = new Counted("C");
  cl_SmartPointer<Counted> keep(counted);
  Manager()->RegisterSingleton(counted);
  EXPECT_EQ(counted->GetRefCnt(), 2);
  EXPECT_EQ(counted->GetHardRefCount(), 1u);  // the manager's is a bare reference
  Manager()->ShutDown();
  EXPECT_TRUE(g_Destroyed.empty());
  EXPECT_EQ(counted->GetRefCnt(), 1);
  keep = nullptr;
  EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("C"));
}

TEST_F(SingletonManager, ShutdownSingletonLetsGoAtOnce) {
  auto* a = new Plain("A");
  auto* b = new Plain("B");
  auto* d = new Counted("D");
  Manager()->RegisterSingleton(a);
  Manager()->RegisterSingleton(b);
  Manager()->RegisterSingleton(d);
  Manager()->ShutdownSingleton(b);
  EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("B"));
  Manager()->ShutdownSingleton(nullptr);
  Plain stranger("S");
  Manager()->ShutdownSingleton(&stranger);  // never registered: nothing happens
  Manager()->ShutDown();
  EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("B", "D", "A"));
}

TEST_F(SingletonManager, EachRegistrationOfACountedSingletonHoldsOneReference) {
  auto* twice = new Counted("T");
  cl_SmartPointer<Counted> keep(twice);
  Manager()->RegisterSingleton(twice);
  Manager()->RegisterSingleton(twice);
  EXPECT_EQ(twice->GetRefCnt(), 3);
  Manager()->ShutdownSingleton(twice);
  EXPECT_EQ(twice->GetRefCnt(), 1);
  Manager()->ShutDown();  // the cleared entries are skipped
  EXPECT_EQ(twice->GetRefCnt(), 1);
  EXPECT_TRUE(g_Destroyed.empty());
}

// Unloading: the manager is destroyed in the static teardown of the process
// and takes the singletons with it.
[[noreturn]] void RegisterAndExit(bool shutdownB) {
  auto* manager = cl_SingletonManager::GetInstance();
  auto* b = new Counted("B");
  manager->RegisterSingleton(new Plain("A"));
  manager->RegisterSingleton(b);
  manager->RegisterSingleton(new Plain("D"));
  if (shutdownB) manager->ShutdownSingleton(b);
  std::fprintf(stderr, "exit;");
  std::exit(0);
}

TEST(SingletonManagerDeathTest, UnloadingDestroysInReverseOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RegisterAndExit(false), ::testing::ExitedWithCode(0), "^exit;~D;~B;~A;$");
  EXPECT_EXIT(RegisterAndExit(true), ::testing::ExitedWithCode(0), "^~B;exit;~D;~A;$");
}

}  // namespace
}  // namespace orvan::kernel
