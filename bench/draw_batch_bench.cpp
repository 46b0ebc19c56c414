// Draw batch job: time per candidate for three mixes, in either build, beside the roofline of
// the bytes each mix moves and a plain copy of the bytes that an accepted candidate moves.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>

#include "bench_common.h"
#include "draw_batch_scene.h"
#include "unchecked_jobs.h"

namespace {

using namespace benchcommon;

// Bytes an accepted candidate reads (candidate, mask, group, sphere, settings, source matrix,
// weight, pair, vector, basis matrix, tag) and writes (two matrices and a tag).
constexpr size_t acceptedReadBytes = 4 + 8 + 4 + 16 + 8 + 64 + 4 + 8 + 16 + 64 + 4;
constexpr size_t acceptedWriteBytes = 64 + 64 + 4;

enum Mix { allAccepted, allRejectedByMask, mixed };

// Items in storage order; the mixed scene rejects about three in four candidates, by all three
// tests, and carries a different value in every element that an instance copies.
std::unique_ptr<DrawBatchScene> makeScene(Mix mix, int32_t count) {
  auto scene = std::make_unique<DrawBatchScene>(count, count);
  for (int32_t i = 0; i < count; ++i) scene->candidates.elements[i] = i;
  if (mix == allRejectedByMask) scene->record.acceptMask = 0;
  if (mix == mixed) {
    std::mt19937 random(5);
    std::mt19937 carriedRandom(6);  // apart, so that the tests' values stay those of the generator above
    std::uniform_real_distribution<float> coordinate(-500, 500), unit(0, 1), reach(50, 600);
    scene->record.acceptMask = 0x7F;
    scene->record.acceptGroups = ~(1u << 3);
    scene->record.distanceLimit = 400;
    for (int32_t i = 0; i < count; ++i) {
      scene->itemMasks.elements[i] = 1ull << (random() % 8);
      scene->itemGroups.elements[i] = static_cast<int32_t>(random() % 40);
      scene->itemSpheres.elements[i] = {coordinate(random), coordinate(random) * 0.05f, coordinate(random), 2};
      scene->distanceSettings.elements[i] = {reach(random), 0.5f + 0.4f * unit(random)};
      for (float& f : scene->sourceMatrices.elements[i]) f = unit(carriedRandom);
      for (float& f : scene->basisMatrices.elements[i]) f = unit(carriedRandom);
      for (float& f : scene->packedVectors.elements[i]) f = unit(carriedRandom);
      scene->packedPairs.elements[i] = {unit(carriedRandom), unit(carriedRandom)};
      scene->fadeWeights.elements[i] = unit(carriedRandom);
      scene->itemTags.elements[i] = static_cast<uint32_t>(carriedRandom());
    }
  }
  return scene;
}

// Scenes are built once per mix and size: a million items take a while to fill.
DrawBatchScene& sceneFor(Mix mix, int32_t count) {
  static std::map<std::pair<Mix, int32_t>, std::unique_ptr<DrawBatchScene>> scenes;
  auto& cached = scenes[{mix, count}];
  if (!cached) cached = makeScene(mix, count);
  return *cached;
}

// Whole cache lines of every element a run reads and writes, per candidate: each test's
// arrays only for the candidates that reach it.
double bytesPerCandidate(DrawBatchScene& s) {
  const unchecked::DrawBatchTests tests(s.record);
  CacheLines lines;
  int32_t n = 0;
  for (const int32_t& g : s.candidates.elements) {
    lines.touch(&g, sizeof g);
    lines.touch(&s.itemMasks.elements[g], 8);
    if (!tests.maskPasses(g)) continue;
    lines.touch(&s.itemGroups.elements[g], 4);
    if (!tests.groupPasses(g)) continue;
    lines.touch(&s.itemSpheres.elements[g], 16);
    lines.touch(&s.distanceSettings.elements[g], 8);
    if (tests.reachOf(g).tooFar()) continue;
    lines.touch(&s.sourceMatrices.elements[g], 64);
    lines.touch(&s.fadeWeights.elements[g], 4);
    lines.touch(&s.packedPairs.elements[g], 8);
    lines.touch(&s.packedVectors.elements[g], 16);
    lines.touch(&s.basisMatrices.elements[g], 48);
    lines.touch(&s.itemTags.elements[g], 4);
    lines.touch(&s.instanceMatrices.elements[n], 64);
    lines.touch(&s.packedMatrices.elements[n], 64);
    lines.touch(&s.instanceTags.elements[n], 4);
    ++n;
  }
  lines.touch(s.batches.elements.data(), (n / 250 + 1) * sizeof(HostBatchRange));
  return static_cast<double>(lines.bytes()) / static_cast<double>(s.candidates.elements.size());
}

// Times the scene of range(0) (mix) and range(1) (candidates) through `entry`.
void timeDrawBatch(benchmark::State& state, JobEntry entry) {
  host().recordCalls = false;
  const int32_t count = static_cast<int32_t>(state.range(1));
  DrawBatchScene& scene = sceneFor(static_cast<Mix>(state.range(0)), count);
  timeAgainstRoofline(state, count, bytesPerCandidate(scene), arrayBytes(scene), [&] {
    auto failure = callEntry(entry, &scene.record, nullptr, nullptr, nullptr, 0);
    if (failure) state.SkipWithError(failure->message.c_str());
    benchmark::ClobberMemory();
  });
  state.counters["accepted"] = scene.batchCount.elements[0] == 0
                                   ? 0
                                   : scene.batches.elements[scene.batchCount.elements[0] - 1].end;
}

// range(0): mix; range(1): candidates.
void DrawBatchJob(benchmark::State& state) { timeDrawBatch(state, Library::shared().entry(drawBatchModule)); }

// range(0): mix; range(1): candidates; range(2): the build, shipped or per-element (see
// engineShapeArgs), in one run for the ratio of their times.
void DrawBatchByBuild(benchmark::State& state) {
  timeDrawBatch(state, (state.range(2) == referenceBuild ? referenceLibrary() : Library::shared()).entry(drawBatchModule));
}

// Whether the plain job leaves every array of a scene as the library does, once per mix and size.
bool plainJobMatchesLibrary(Mix mix, int32_t count) {
  static std::map<std::pair<Mix, int32_t>, bool> matches;
  const auto known = matches.find({mix, count});
  if (known != matches.end()) return known->second;
  host().recordCalls = false;
  const auto byLibrary = makeScene(mix, count), plain = makeScene(mix, count);
  unchecked::drawBatch(plain->record);
  const bool match = !byLibrary->run() && arrayContents(*byLibrary) == arrayContents(*plain);
  return matches[{mix, count}] = match;
}

// range(0): mix; range(1): candidates. The same job written plainly with no checks
// (unchecked_jobs.h), on the same scene: what its arithmetic and memory traffic alone cost.
void DrawBatchUnchecked(benchmark::State& state) {
  const Mix mix = static_cast<Mix>(state.range(0));
  const int32_t count = static_cast<int32_t>(state.range(1));
  if (!plainJobMatchesLibrary(mix, count)) {
    state.SkipWithError("the plain job's outputs differ from the library's");
    return;
  }
  DrawBatchScene& scene = sceneFor(mix, count);
  timeAgainstRoofline(state, count, bytesPerCandidate(scene), arrayBytes(scene), [&] {
    unchecked::drawBatch(scene.record);
    benchmark::ClobberMemory();
  });
}

// A plain copy of as many bytes per candidate as an accepted candidate reads and writes.
void PlainCopyOfAcceptedBytes(benchmark::State& state) {
  timePlainCopy(state, acceptedReadBytes + acceptedWriteBytes, state.range(0), "ns_per_candidate");
}

BENCHMARK(DrawBatchJob)
    ->ArgsProduct({{allAccepted, allRejectedByMask, mixed}, {1000, 1000000}})
    ->ArgNames({"mix", "candidates"})
    ->UseRealTime();
BENCHMARK(DrawBatchByBuild)
    ->ArgsProduct({{allAccepted, allRejectedByMask, mixed}, {1000, 100000}, {shippedBuild, referenceBuild}})
    ->ArgNames({"mix", "candidates", "reference"})
    ->UseRealTime();
BENCHMARK(DrawBatchUnchecked)
    ->ArgsProduct({{allAccepted, allRejectedByMask, mixed}, {1000, 1000000}})
    ->ArgNames({"mix", "candidates"})
    ->UseRealTime();
BENCHMARK(PlainCopyOfAcceptedBytes)->Arg(1000)->Arg(1000000)->ArgName("candidates")->UseRealTime();

}  // namespace
