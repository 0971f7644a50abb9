// Helpers of the lock tests: unique object names, a worker thread whose result
// the test reads, and a forked child whose exit code the test reads. Every
// test of this binary runs under a watchdog (sync_test_support.cpp) that
// aborts the process when a test exceeds its time, so a deadlock fails.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace orvan_test {

/// A name no other test and no other run uses at the same time.
std::string UniqueName(char const* what);

/// Whether the shared-memory object of `systemName` exists.
bool SharedObjectExists(std::string const& systemName);

/// Runs `body` on a thread of its own and returns its result.
inline bool OnOtherThread(std::function<bool()> const& body) {
  bool result = false;
  std::thread worker([&] { result = body(); });
  worker.join();
  return result;
}

/// Forks a child that runs `body` and ends with its result as exit code; the
/// child is killed by SIGALRM if it takes longer than 30 s. Returns the exit
/// code, or -1 if the child did not exit normally.
int RunInChild(std::function<int()> const& body);

/// Starts a child as RunInChild does but returns its pid at once.
pid_t StartChild(std::function<int()> const& body);
/// Waits for a child of StartChild; its exit code, or -1.
int WaitChild(pid_t child);

}  // namespace orvan_test
