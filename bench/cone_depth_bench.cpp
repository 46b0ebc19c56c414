// Cone depth range job: time per flat index for spheres and for cones, beside a plain copy of
// the same bytes.
#include <cmath>
#include <random>

#include "bench_common.h"
#include "cone_depth_scene.h"

namespace {

using namespace benchcommon;

// Bytes 0 to 0x6B of a volume: its kind up to its angle.
constexpr size_t volumeBytesRead = 0x6C;

// Random volumes of one kind; view 1 sits 20 further back.
void fillVolumes(ConeDepthScene& scene, int32_t kind) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-100, 100), angle(5, 170);
  for (size_t k = 0; k < scene.volumes.elements.size(); ++k) {
    Vec3f axis = {value(random), value(random), value(random)};
    const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (float& a : axis) a /= n;
    const Vec3f position = {value(random), value(random), value(random) - 150};
    scene.setVolume(k, kind, position, axis, std::abs(value(random)) * 0.2f, angle(random));
  }
  scene.record.views[1][14] = -20;
}

// range(0): volumes; range(1): workers, 0 for one per core.
void runConeDepth(benchmark::State& state, int32_t kind) {
  ConeDepthScene scene(static_cast<size_t>(state.range(0)));
  fillVolumes(scene, kind);
  timeDepthJob(state, scene, volumeBytesRead);
}

// range(0): volumes, in the shape an engine gives the job (see engineShapeArgs).
void runConeDepthInRanges(benchmark::State& state, int32_t kind) {
  ConeDepthScene scene(static_cast<size_t>(state.range(0)));
  fillVolumes(scene, kind);
  timeDepthJobInRanges(state, scene, coneDepthModule, volumeBytesRead);
}

// The library's kernel on the same scene (see timeDepthKernel).
void runConeKernel(benchmark::State& state, int32_t kind) {
  ConeDepthScene scene(static_cast<size_t>(state.range(0)));
  fillVolumes(scene, kind);
  timeDepthKernel(state, scene, volumeBytesRead);
}

// The same bytes read and written with no arithmetic.
void ConeDepthBytesAlone(benchmark::State& state) {
  ConeDepthScene scene(static_cast<size_t>(state.range(0)));
  fillVolumes(scene, hostCone);
  timeDepthBytesAlone(state, scene, volumeBytesRead);
}

void ConeDepthSpheres(benchmark::State& state) { runConeDepth(state, hostSphere); }
void ConeDepthCones(benchmark::State& state) { runConeDepth(state, hostCone); }
void ConeDepthSpheresInRanges(benchmark::State& state) { runConeDepthInRanges(state, hostSphere); }
void ConeDepthConesInRanges(benchmark::State& state) { runConeDepthInRanges(state, hostCone); }
void ConeDepthSpheresUnchecked(benchmark::State& state) { runConeKernel(state, hostSphere); }
void ConeDepthConesUnchecked(benchmark::State& state) { runConeKernel(state, hostCone); }

// The bytes the job streams: every volume record read, the intervals of both views written.
void PlainCopyOfVolumeBytes(benchmark::State& state) {
  timePlainCopy(state, (sizeof(HostVolume) + 16) / 2, 2 * state.range(0), "ns_per_index");
}

BENCHMARK(ConeDepthSpheres)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(ConeDepthCones)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"volumes", "workers"})->UseRealTime();
BENCHMARK(ConeDepthSpheresInRanges)->Apply(engineShapeArgs);
BENCHMARK(ConeDepthConesInRanges)->Apply(engineShapeArgs);
BENCHMARK(ConeDepthSpheresUnchecked)->Arg(1000)->Arg(100000)->Arg(1000000)->ArgName("volumes")->UseRealTime();
BENCHMARK(ConeDepthConesUnchecked)->Arg(1000)->Arg(100000)->Arg(1000000)->ArgName("volumes")->UseRealTime();
BENCHMARK(ConeDepthBytesAlone)->Arg(1000)->Arg(1000000)->ArgName("volumes")->UseRealTime();
BENCHMARK(PlainCopyOfVolumeBytes)->Arg(1000)->Arg(1000000)->ArgName("volumes")->UseRealTime();

}  // namespace
