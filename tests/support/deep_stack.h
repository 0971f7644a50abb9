// Runs a piece of a test on a thread of its own with a stack of a given
// size, so that a test of deep graphs does not depend on the stack limit of
// the shell that runs it (ulimit -s), and waits for it.
//
//   EXPECT_TRUE(RunOnStack(kDefaultThreadStack, [&] { chain.Release(); }));
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace orvan::test {

/// The stack a thread gets by default on Linux: 8 MiB.
inline constexpr std::size_t kDefaultThreadStack = 8u << 20;

/// False when the thread could not be started with that stack.
inline bool RunOnStack(std::size_t stackBytes, std::function<void()> const& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0;
  pthread_t thread{};
  auto const entry = [](void* argument) -> void* {
    (*static_cast<std::function<void()> const*>(argument))();
    return nullptr;
  };
  started = started && pthread_create(&thread, &attributes, entry,
                                      const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  return started && pthread_join(thread, nullptr) == 0;
}

}  // namespace orvan::test
