// Draw batch job: time per candidate for three mixes, beside a plain copy of the bytes that
// an accepted candidate moves.
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "bench_common.h"
#include "draw_batch_scene.h"

namespace {

using namespace benchcommon;

// Bytes an accepted candidate reads (candidate, mask, group, sphere, settings, source matrix,
// weight, pair, vector, basis matrix, tag) and writes (two matrices and a tag).
constexpr size_t acceptedReadBytes = 4 + 8 + 4 + 16 + 8 + 64 + 4 + 8 + 16 + 64 + 4;
constexpr size_t acceptedWriteBytes = 64 + 64 + 4;

enum Mix { allAccepted, allRejectedByMask, mixed };

// Items in storage order; the mixed scene rejects about three in four candidates, by all three tests.
// Scenes are built once per mix and size: a million items take a while to fill.
DrawBatchScene& sceneFor(Mix mix, int32_t count) {
  static std::map<std::pair<Mix, int32_t>, std::unique_ptr<DrawBatchScene>> scenes;
  auto& cached = scenes[{mix, count}];
  if (cached) return *cached;
  auto scene = std::make_unique<DrawBatchScene>(count, count);
  for (int32_t i = 0; i < count; ++i) scene->candidates.elements[i] = i;
  if (mix == allRejectedByMask) scene->record.acceptMask = 0;
  if (mix == mixed) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-500, 500), unit(0, 1), reach(50, 600);
    scene->record.acceptMask = 0x7F;
    scene->record.acceptGroups = ~(1u << 3);
    scene->record.distanceLimit = 400;
    for (int32_t i = 0; i < count; ++i) {
      scene->itemMasks.elements[i] = 1ull << (random() % 8);
      scene->itemGroups.elements[i] = static_cast<int32_t>(random() % 40);
      scene->itemSpheres.elements[i] = {coordinate(random), coordinate(random) * 0.05f, coordinate(random), 2};
      scene->distanceSettings.elements[i] = {reach(random), 0.5f + 0.4f * unit(random)};
    }
  }
  cached = std::move(scene);
  return *cached;
}

// range(0): mix; range(1): candidates.
void DrawBatchJob(benchmark::State& state) {
  host().recordCalls = false;
  const int32_t count = static_cast<int32_t>(state.range(1));
  DrawBatchScene& scene = sceneFor(static_cast<Mix>(state.range(0)), count);
  for (auto _ : state) {
    auto failure = scene.run();
    if (failure) state.SkipWithError(failure->message.c_str());
    benchmark::ClobberMemory();
  }
  state.counters["accepted"] = scene.batchCount.elements[0] == 0
                                   ? 0
                                   : scene.batches.elements[scene.batchCount.elements[0] - 1].end;
  countPerItem(state, count, "ns_per_candidate");
}

// A plain copy of as many bytes per candidate as an accepted candidate reads and writes.
void PlainCopyOfAcceptedBytes(benchmark::State& state) {
  timePlainCopy(state, acceptedReadBytes + acceptedWriteBytes, state.range(0), "ns_per_candidate");
}

BENCHMARK(DrawBatchJob)
    ->ArgsProduct({{allAccepted, allRejectedByMask, mixed}, {1000, 1000000}})
    ->ArgNames({"mix", "candidates"})
    ->UseRealTime();
BENCHMARK(PlainCopyOfAcceptedBytes)->Arg(1000)->Arg(1000000)->ArgName("candidates")->UseRealTime();

}  // namespace
