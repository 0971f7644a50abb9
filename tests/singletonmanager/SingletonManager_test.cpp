#include "RefBase.h"
#include "singletonmanager/SingletonManager.h"
#include "support/capture.h"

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

// Counts the calls of the one virtual that a kind test makes on it.
class Watched : public cl_RootRef {
 public:
  st_ObjectCreateStruct const* GetCreateStruct() const override {
    ++m_KindTests;
    return cl_RootRef::GetCreateStruct();
  }
  mutable int m_KindTests = 0;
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

// A host that tears down twice hands in objects the manager let go of before,
// and may already be gone: the manager compares the pointer with its entries
// and makes no call on an object it does not hold.
TEST_F(SingletonManager, ShutdownSingletonMakesNoCallOnAnObjectItDoesNotHold) {
  auto* watched = new Watched;
  cl_SmartPointer<Watched> keep(watched);
  Watched stranger;
  Manager()->ShutdownSingleton(&stranger);
  EXPECT_EQ(stranger.m_KindTests, 0);

  Manager()->RegisterSingleton(watched);
  Manager()->ShutdownSingleton(watched);
  EXPECT_EQ(watched->GetRefCnt(), 1);
  watched->m_KindTests = 0;
  Manager()->ShutdownSingleton(watched);  // let go of before
  EXPECT_EQ(watched->m_KindTests, 0);
  EXPECT_EQ(watched->GetRefCnt(), 1);
}

// The second shutdown gets a dangling pointer; under AddressSanitizer any read
// through it fails the test.
TEST_F(SingletonManager, ShuttingDownAnObjectThatIsGoneIsHarmless) {
  auto* plain = new Plain("P");
  auto* counted = new Counted("C");
  Manager()->RegisterSingleton(plain);
  Manager()->RegisterSingleton(counted);
  Manager()->ShutdownSingleton(plain);
  Manager()->ShutdownSingleton(counted);
  EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("P", "C"));
  Manager()->ShutdownSingleton(plain);
  Manager()->ShutdownSingleton(counted);
  Manager()->ShutDown();
  EXPECT_EQ(g_Destroyed.size(), 2u);
}

// A plain object has no count to hold per registration: a second registration
// is reported and ignored, so however the manager lets go, it deletes the
// object once.
TEST_F(SingletonManager, APlainSingletonRegisteredTwiceIsDeletedOnce) {
  struct {
    char const* name;
    void (*letGo)(cl_Root*);
  } const cases[] = {
      {"ShutdownSingleton", [](cl_Root* p) { Manager()->ShutdownSingleton(p); }},
      {"ShutDown", [](cl_Root*) { Manager()->ShutDown(); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    g_Destroyed.clear();
    auto* twice = new Plain("T");
    test::AssertCapture asserts;
    Manager()->RegisterSingleton(twice);
    EXPECT_TRUE(asserts.Texts().empty());
    Manager()->RegisterSingleton(twice);
    EXPECT_THAT(asserts.Texts(),
                ::testing::ElementsAre("cl_SingletonManager : A singleton that is not reference "
                                       "counted is registered twice; the second registration is "
                                       "ignored"));
    c.letGo(twice);
    EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("T"));
    Manager()->ShutDown();
    EXPECT_THAT(g_Destroyed, ::testing::ElementsAre("T"));
  }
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
