#include "serialization_compare.h"

#include <algorithm>
#include <array>

namespace orvan::bench {

namespace {

// SplitMix64: the same numbers from the same seed on every platform and
// standard library, unlike the distributions of <random>.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_State(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  /// Uniform in [low, high]; the bias of the modulo is far below what matters here.
  int Between(int low, int high) {
    auto const span = static_cast<std::uint64_t>(high - low) + 1;
    return low + static_cast<int>(Next() % span);
  }

 private:
  std::uint64_t m_State;
};

constexpr std::uint64_t kSeed = 20240611;

constexpr std::array<char const*, 8> kTags = {"oak",   "elm",   "ash",   "pine",
                                              "birch", "cedar", "maple", "willow"};

}  // namespace

GraphShape MakeShape(int n) {
  GraphShape s;
  s.n = n;
  auto const size = static_cast<std::size_t>(n);
  s.parent.assign(size, -1);
  s.firstChild.assign(size, 0);
  s.childCount.assign(size, 0);
  s.link.assign(size, -1);
  s.hp.resize(size);
  s.speed.resize(size);
  s.alive.resize(size);
  s.tag.resize(size);
  s.name.resize(size);

  Random random(kSeed);
  // Breadth-first: the nodes are handed out in index order, so the children
  // of node i follow those of node i - 1.
  int next = 1;
  for (int i = 0; i < n; ++i) {
    auto const u = static_cast<std::size_t>(i);
    int const want = random.Between(1, 8);
    int const take = next < n ? std::min(want, n - next) : 0;
    s.firstChild[u] = next;
    s.childCount[u] = take;
    for (int c = 0; c < take; ++c) s.parent[static_cast<std::size_t>(next + c)] = i;
    next += take;

    s.name[u] = "node_" + std::to_string(i);
    s.hp[u] = random.Between(0, 10000);
    s.speed[u] = static_cast<float>(random.Between(0, 1 << 20)) / 4096.0f;
    s.alive[u] = static_cast<unsigned char>(random.Between(0, 1));
    s.tag[u] = kTags[static_cast<std::size_t>(random.Between(0, 7))];
    if (i % 10 == 0 && i + 1 < n) s.link[u] = random.Between(i + 1, n - 1);
  }
  return s;
}

}  // namespace orvan::bench
