// The frame clock beside what a user would write instead: Update serving 10,
// 100 and 1,000 callbacks that are due every frame, against a plain vector of
// std::function called in a loop. Update also reads the monotonic clock once
// and applies the due rules, which the plain loop does not.
#include "timer/timer.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

namespace {

using orvan::kernel::cl_Timer;
using orvan::kernel::i_TimerCallback;

class Tick : public i_TimerCallback {
 public:
  void OnTimer() override { benchmark::DoNotOptimize(++m_Calls); }
  long m_Calls = 0;
};

void BM_TimerUpdate(benchmark::State& state) {
  cl_Timer* timer = cl_Timer::GetInstance();
  timer->Init();
  std::vector<Tick> ticks(static_cast<std::size_t>(state.range(0)));
  for (Tick& tick : ticks) timer->RegisterCallback(&tick, 0, false, false);
  for (auto _ : state) timer->Update();
  for (Tick& tick : ticks) timer->UnregisterCallback(&tick);
  timer->Update();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TimerUpdate)->Arg(10)->Arg(100)->Arg(1000);

void BM_FunctionVectorLoop(benchmark::State& state) {
  std::vector<long> counts(static_cast<std::size_t>(state.range(0)));
  std::vector<std::function<void()>> calls;
  for (long& count : counts) calls.emplace_back([&count] { benchmark::DoNotOptimize(++count); });
  for (auto _ : state) {
    for (auto const& call : calls) call();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FunctionVectorLoop)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
