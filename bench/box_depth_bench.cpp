// Box depth range job: time per flat index, beside a plain copy of the same bytes.
#include <random>

#include "bench_common.h"
#include "box_depth_scene.h"

namespace {

using namespace benchcommon;

// range(0): boxes; range(1): workers, 0 for one per core. View 1 sits 20 further back.
void BoxDepthJob(benchmark::State& state) {
  BoxDepthScene scene(static_cast<size_t>(state.range(0)));
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-100, 100);
  for (HostBox& b : scene.boxes.elements)
    for (int i = 0; i < 3; ++i) {
      b.centre[i] = value(random);
      b.extents[i] = value(random) * 0.1f;
    }
  scene.record.views[1][14] = -20;
  timeDepthJob(state, scene);
}

// The bytes the job streams: every box record read, the intervals of both views written.
void PlainCopyOfBoxBytes(benchmark::State& state) {
  timePlainCopy(state, (sizeof(HostBox) + 16) / 2, 2 * state.range(0), "ns_per_index");
}

BENCHMARK(BoxDepthJob)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"boxes", "workers"})->UseRealTime();
BENCHMARK(PlainCopyOfBoxBytes)->Arg(1000)->Arg(1000000)->ArgName("boxes")->UseRealTime();

}  // namespace
