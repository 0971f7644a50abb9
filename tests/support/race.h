// Starting several threads at once, for tests of what the library promises
// to do safely from many threads.
//
//   RunTogether(8, [&](int thread) { results[thread] = Intern(names); });
//
// The threads wait at a spinning barrier and start their bodies as nearly
// together as the scheduler allows, so that a missing lock shows as a wrong
// result in a plain build with a fair chance, and as a report every time
// under ThreadSanitizer (the barrier orders nothing after it).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace orvan::test {

/// As many threads as are worth racing here: at least 4, so that a race has
/// partners even on small machines, and at most 8.
inline int RaceThreads() {
  unsigned int const cores = std::thread::hardware_concurrency();
  if (cores < 4) return 4;
  return cores > 8 ? 8 : static_cast<int>(cores);
}

/// Runs `body(0)` to `body(threads - 1)`, each on a thread of its own, all
/// released at once; returns when all have finished.
inline void RunTogether(int threads, std::function<void(int)> const& body) {
  std::atomic<int> waiting{threads};
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&waiting, &body, i] {
      waiting.fetch_sub(1, std::memory_order_acq_rel);
      // Yielding costs the start little and lets a machine with fewer cores
      // than threads (or valgrind, which runs one thread at a time) move on.
      while (waiting.load(std::memory_order_acquire) > 0) std::this_thread::yield();
      body(i);
    });
  }
  for (std::thread& thread : pool) thread.join();
}

/// `Count` class names, `prefix` followed by two digits (00, 01, ...), as
/// static text that class records may point to: a race on the first use of
/// a class needs a fresh class for every round.
template <std::size_t Count, std::size_t Length>
constexpr auto ClassNames(char const (&prefix)[Length]) {
  static_assert(Count <= 100);
  std::array<std::array<char, Length + 2>, Count> names{};
  for (std::size_t n = 0; n < Count; ++n) {
    for (std::size_t i = 0; i + 1 < Length; ++i) names[n][i] = prefix[i];
    names[n][Length - 1] = static_cast<char>('0' + n / 10);
    names[n][Length] = static_cast<char>('0' + n % 10);
    names[n][Length + 1] = '\0';
  }
  return names;
}

}  // namespace orvan::test
