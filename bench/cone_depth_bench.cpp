// Cone depth range job: time per flat index for spheres and for cones, beside a plain copy of
// the same bytes.
#include <cmath>
#include <random>

#include "bench_common.h"
#include "cone_depth_records.h"

namespace {

using namespace benchcommon;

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

// range(0): volumes; range(1): workers, 0 for one per core.
void runConeDepth(benchmark::State& state, int32_t kind) {
  ConeBenchScene scene(static_cast<int32_t>(state.range(0)), kind);
  timeDepthJob(state, coneDepthModule, scene.record, static_cast<int32_t>(state.range(0)));
}

void ConeDepthSpheres(benchmark::State& state) { runConeDepth(state, hostSphere); }
void ConeDepthCones(benchmark::State& state) { runConeDepth(state, hostCone); }

// The bytes the job streams: every volume record read, the intervals of both views written.
void PlainCopyOfVolumeBytes(benchmark::State& state) {
  timePlainCopy(state, (sizeof(HostVolume) + 16) / 2, 2 * state.range(0), "ns_per_index");
}

BENCHMARK(ConeDepthSpheres)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(ConeDepthCones)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(PlainCopyOfVolumeBytes)->Arg(1000)->Arg(1000000)->ArgName("volumes")->UseRealTime();

}  // namespace
