// Box depth range job: time per flat index, beside a plain copy of the same bytes.
#include <random>

#include "bench_common.h"
#include "box_depth_records.h"

namespace {

using namespace benchcommon;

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

// range(0): boxes; range(1): workers, 0 for one per core.
void BoxDepthJob(benchmark::State& state) {
  BoxBenchScene scene(static_cast<int32_t>(state.range(0)));
  timeDepthJob(state, boxDepthModule, scene.record, static_cast<int32_t>(state.range(0)));
}

// The bytes the job streams: every box record read, the intervals of both views written.
void PlainCopyOfBoxBytes(benchmark::State& state) {
  timePlainCopy(state, (sizeof(HostBox) + 16) / 2, 2 * state.range(0), "ns_per_index");
}

BENCHMARK(BoxDepthJob)->ArgsProduct({{1000, 1000000}, {1, 0}})->ArgNames({"boxes", "workers"})->UseRealTime();
BENCHMARK(PlainCopyOfBoxBytes)->Arg(1000)->Arg(1000000)->ArgName("boxes")->UseRealTime();

}  // namespace
