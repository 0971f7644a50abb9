#include "sync_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace orvan_test {

std::string UniqueName(char const* what) {
  static std::atomic<int> counter{0};
  return std::string("orvan-test-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool SharedObjectExists(std::string const& systemName) {
  int const fd = shm_open(systemName.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    return false;
  }
  close(fd);
  return true;
}

pid_t StartChild(std::function<int()> const& body) {
  std::fflush(nullptr);
  pid_t const child = fork();
  if (child == 0) {
    alarm(30);
    _exit(body());
  }
  return child;
}

int WaitChild(pid_t child) {
  if (child < 0) {
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(std::function<int()> const& body) { return WaitChild(StartChild(body)); }

namespace {

// Aborts the process when one test runs longer than a minute: a deadlock in
// a lock must fail the test, never hang the suite.
class cl_Watchdog : public testing::EmptyTestEventListener {
 public:
  cl_Watchdog() : m_Thread([this] { Watch(); }) {}
  ~cl_Watchdog() override {
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      m_bStop = true;
    }
    m_Changed.notify_all();
    m_Thread.join();
  }

  void OnTestStart(testing::TestInfo const& test) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Test = std::string(test.test_suite_name()) + "." + test.name();
    m_Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    m_bArmed = true;
  }
  void OnTestEnd(testing::TestInfo const&) override {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_bArmed = false;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> guard(m_Lock);
    while (!m_bStop) {
      if (m_bArmed && std::chrono::steady_clock::now() >= m_Deadline) {
        std::fprintf(stderr, "watchdog: %s did not finish in time (deadlock?)\n", m_Test.c_str());
        std::abort();
      }
      m_Changed.wait_for(guard, std::chrono::milliseconds(200));
    }
  }

  std::mutex m_Lock;
  std::condition_variable m_Changed;
  std::string m_Test;
  std::chrono::steady_clock::time_point m_Deadline{};
  bool m_bArmed = false;
  bool m_bStop = false;
  std::thread m_Thread;
};

struct st_InstallWatchdog {
  st_InstallWatchdog() { testing::UnitTest::GetInstance()->listeners().Append(new cl_Watchdog); }
} g_InstallWatchdog;

}  // namespace
}  // namespace orvan_test

// ThreadSanitizer of this toolchain does not hand a robust mutex over to the
// thread that recovers it after its owner died (EOWNERDEAD), and reports the
// recovering thread's release as one by a wrong thread. That release, in the
// mutex's acquire path, is the only one it reports.
extern "C" char const* __tsan_default_suppressions() { return "mutex:AcquireMutex\n"; }
