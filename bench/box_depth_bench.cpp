// Box depth range job: time per flat index, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "box_depth_records.h"

namespace {

using namespace testhost;

struct BoxBenchScene {
  HostArray<HostBox> boxes;
  HostArray<std::array<float, 2>> depths;
  HostDepthRangeJob record{};

  explicit BoxBenchScene(int32_t count) : boxes(count), depths(2 * static_cast<size_t>(count)) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-100, 100);
    for (HostBox& b : boxes.elements)
      for (int i = 0; i < 3; ++i) {
        b.centre[i] = value(random);
        b.extents[i] = value(random) * 0.1f;
      }
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    record.views[1][14] = -20;
    record.items = boxes.view();
    record.depthRanges = depths.view();
  }
};

const PatchPolicy outputPolicy{{offsetof(HostDepthRangeJob, depthRanges)}};

// range(0): boxes; range(1): workers, 0 for one per core.
void BoxDepthJob(benchmark::State& state) {
  host().recordCalls = false;
  BoxBenchScene scene(static_cast<int32_t>(state.range(0)));
  ParallelRun run;
  run.workers = state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                    : static_cast<int>(state.range(1));
  run.total = 2 * static_cast<int32_t>(state.range(0));
  run.rangeSize = 1024;
  run.patch = &outputPolicy;
  JobEntry entry = Library::shared().entry(boxDepthModule);
  for (auto _ : state) {
    auto failure = runParallel(entry, &scene.record, sizeof scene.record, run);
    if (failure) state.SkipWithError(failure->message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * run.total);
  state.counters["ns_per_index"] =
      benchmark::Counter(static_cast<double>(run.total), benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}

// The bytes the job streams: every box record read, every interval written.
void PlainCopyOfBoxBytes(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> source(count * sizeof(HostBox) + count * 16, 1), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(count));
  state.counters["ns_per_index"] = benchmark::Counter(static_cast<double>(2 * count),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BoxDepthJob)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"boxes", "workers"})->UseRealTime();
BENCHMARK(PlainCopyOfBoxBytes)->Arg(1000)->Arg(1000000)->ArgName("boxes")->UseRealTime();

}  // namespace
