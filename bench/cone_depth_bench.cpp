// Cone depth range job: time per flat index for spheres and for cones, beside a plain copy of
// the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "cone_depth_records.h"

namespace {

using namespace testhost;

struct ConeBenchScene {
  HostArray<HostVolume> volumes;
  HostArray<std::array<float, 2>> depths;
  HostDepthRangeJob record{};

  ConeBenchScene(int32_t count, int32_t kind) : volumes(count), depths(2 * static_cast<size_t>(count)) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-100, 100), angle(5, 170);
    for (HostVolume& v : volumes.elements) {
      float axis[3] = {value(random), value(random), value(random)};
      const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      for (float& a : axis) a /= n;
      const float position[3] = {value(random), value(random), value(random) - 150};
      v = makeVolume(kind, position, axis, std::abs(value(random)) * 0.2f, angle(random));
    }
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    record.views[1][14] = -20;
    record.items = volumes.view();
    record.depthRanges = depths.view();
  }
};

const PatchPolicy outputPolicy{{offsetof(HostDepthRangeJob, depthRanges)}};

benchmark::Counter nsPerIndex(double indicesPerIteration) {
  return benchmark::Counter(indicesPerIteration,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// range(0): volumes; range(1): workers, 0 for one per core.
void runConeDepth(benchmark::State& state, int32_t kind) {
  host().recordCalls = false;
  ConeBenchScene scene(static_cast<int32_t>(state.range(0)), kind);
  ParallelRun run;
  run.workers = state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                    : static_cast<int>(state.range(1));
  run.total = 2 * static_cast<int32_t>(state.range(0));
  run.rangeSize = 1024;
  run.patch = &outputPolicy;
  JobEntry entry = Library::shared().entry(coneDepthModule);
  for (auto _ : state) {
    auto failure = runParallel(entry, &scene.record, sizeof scene.record, run);
    if (failure) state.SkipWithError(failure->message.c_str());
  }
  state.SetItemsProcessed(state.iterations() * run.total);
  state.counters["ns_per_index"] = nsPerIndex(run.total);
}

void ConeDepthSpheres(benchmark::State& state) { runConeDepth(state, hostSphere); }
void ConeDepthCones(benchmark::State& state) { runConeDepth(state, hostCone); }

// The bytes the job streams: every volume record read, every interval of both views written.
void PlainCopyOfVolumeBytes(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> source(count * sizeof(HostVolume) + count * 16, 1), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(count));
  state.counters["ns_per_index"] = nsPerIndex(static_cast<double>(2 * count));
}

BENCHMARK(ConeDepthSpheres)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(ConeDepthCones)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(PlainCopyOfVolumeBytes)->Arg(1000)->Arg(1000000)->ArgName("volumes")->UseRealTime();

}  // namespace
