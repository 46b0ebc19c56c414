// Box depth range job: time per flat index, beside a plain copy of the same bytes.
#include <random>

#include "bench_common.h"
#include "box_depth_scene.h"

namespace {

using namespace benchcommon;

// Bytes 0 to 23 of a box: centre and extents.
constexpr size_t boxBytesRead = 24;

// Random boxes; view 1 sits 20 further back.
void fillBoxes(BoxDepthScene& scene) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-100, 100);
  for (HostBox& b : scene.boxes.elements)
    for (int i = 0; i < 3; ++i) {
      b.centre[i] = value(random);
      b.extents[i] = value(random) * 0.1f;
    }
  scene.record.views[1][14] = -20;
}

// range(0): boxes; range(1): workers, 0 for one per core.
void BoxDepthJob(benchmark::State& state) {
  BoxDepthScene scene(static_cast<size_t>(state.range(0)));
  fillBoxes(scene);
  timeDepthJob(state, scene, boxBytesRead);
}

// range(0): boxes, in the shape an engine gives the job (see engineShapeArgs).
void BoxDepthInRanges(benchmark::State& state) {
  BoxDepthScene scene(static_cast<size_t>(state.range(0)));
  fillBoxes(scene);
  timeDepthJobInRanges(state, scene, boxDepthModule, boxBytesRead);
}

// The library's kernel on the same scene (see timeDepthKernel).
void BoxDepthUnchecked(benchmark::State& state) {
  BoxDepthScene scene(static_cast<size_t>(state.range(0)));
  fillBoxes(scene);
  timeDepthKernel(state, scene, boxBytesRead);
}

// The same bytes read and written with no arithmetic.
void BoxDepthBytesAlone(benchmark::State& state) {
  BoxDepthScene scene(static_cast<size_t>(state.range(0)));
  fillBoxes(scene);
  timeDepthBytesAlone(state, scene, boxBytesRead);
}

// The bytes the job streams: every box record read, the intervals of both views written.
void PlainCopyOfBoxBytes(benchmark::State& state) {
  timePlainCopy(state, (sizeof(HostBox) + 16) / 2, 2 * state.range(0), "ns_per_index");
}

BENCHMARK(BoxDepthJob)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"boxes", "workers"})->UseRealTime();
BENCHMARK(BoxDepthInRanges)->Apply(engineShapeArgs);
BENCHMARK(BoxDepthUnchecked)->Arg(1000)->Arg(100000)->Arg(1000000)->ArgName("boxes")->UseRealTime();
BENCHMARK(BoxDepthBytesAlone)->Arg(1000)->Arg(1000000)->ArgName("boxes")->UseRealTime();
BENCHMARK(PlainCopyOfBoxBytes)->Arg(1000)->Arg(1000000)->ArgName("boxes")->UseRealTime();

}  // namespace
