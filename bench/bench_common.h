// Benchmarks for scenejobs: the time-per-item counter, the worker count argument, the plain copy
// that serves as every job's bandwidth baseline, and the depth range jobs' runner.
#pragma once
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "depth_range_scene.h"

namespace benchcommon {

using namespace testhost;

// Reports ns per item under the given counter name, and items per second.
inline void countPerItem(benchmark::State& state, int64_t itemsPerIteration, const char* counter) {
  state.SetItemsProcessed(state.iterations() * itemsPerIteration);
  state.counters[counter] = benchmark::Counter(static_cast<double>(itemsPerIteration),
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A worker count argument: 0 stands for one worker per core.
inline int workersFor(int64_t argument) {
  return argument == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(argument);
}

// A plain copy of bytesPerItem bytes for each of `items` items: what the job's memory traffic
// alone costs on this machine, measured in the same run.
inline void timePlainCopy(benchmark::State& state, size_t bytesPerItem, int64_t items, const char* counter) {
  std::vector<unsigned char> source(bytesPerItem * static_cast<size_t>(items), 1), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  countPerItem(state, items, counter);
}

// One scheduling of a depth range job per iteration over both views, in ranges of 1024 with
// the engine's window patching; range(1) is the workers.
template <typename Item>
void timeDepthJob(benchmark::State& state, DepthRangeScene<Item>& scene) {
  host().recordCalls = false;
  const int workers = workersFor(state.range(1));
  for (auto _ : state) {
    auto failure = scene.runAll(workers, 1024, &depthOutputPolicy);
    if (failure) state.SkipWithError(failure->message.c_str());
  }
  countPerItem(state, static_cast<int64_t>(scene.depths.elements.size()), "ns_per_index");
}

}  // namespace benchcommon
