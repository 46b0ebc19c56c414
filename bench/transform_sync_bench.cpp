// Transform sync job: time per item on the rebuild path and on the cached skip, beside the same
// job written plainly with no checks and no host calls, the host calls alone, the roofline of the
// bytes each path moves, and a plain copy of the bytes the item's nine array elements hold.
#include <cstddef>
#include <limits>
#include <random>

#include "bench_common.h"
#include "transform_sync_scene.h"
#include "unchecked_jobs.h"

namespace {

using namespace benchcommon;

constexpr size_t itemBytes = 12 + 16 + 12 + 1 + 4 + 64 + 64 + 64 + 16;

enum Path { skip, rebuildFromHostMatrix, rebuildFromRotation };

// Below zero every value is a change; at infinity none is.
float thresholdFor(int64_t path) { return path == skip ? std::numeric_limits<float>::infinity() : -1.0f; }

void fillScene(TransformSyncScene& scene, int64_t path) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  for (size_t u = 0; u < scene.set.transforms.size(); ++u) {
    HostTransform& t = scene.live(u);
    for (float& f : t.position) f = value(random) * 100;
    for (float& f : t.rotation) f = value(random);
    for (float& f : t.localToWorld) f = value(random);
    for (float& f : scene.boxLocalMatrices.elements[u]) f = value(random);
    scene.matrixModes.elements[u] = path == rebuildFromHostMatrix ? 1 : 0;
  }
}

// Whole cache lines per item of what the path reads and writes: the sorted index and access
// record, the host transform's values the getters return, and the item's array elements.
double bytesPerItem(TransformSyncScene& s, int64_t path) {
  CacheLines lines;
  for (size_t k = 0; k < s.set.sortedToUser.size(); ++k) {
    const size_t u = static_cast<size_t>(s.set.sortedToUser[k]);
    lines.touch(&s.set.sortedToUser[k], 4);
    lines.touch(&s.set.sortedAccess[k], 16);
    const HostTransform& t = s.live(u);
    lines.touch(&t, path == rebuildFromHostMatrix ? sizeof t : offsetof(HostTransform, localToWorld));
    lines.touch(&s.positions.elements[u], 12);
    lines.touch(&s.rotations.elements[u], 16);
    lines.touch(&s.scales.elements[u], 12);
    lines.touch(&s.dirtyFlags.elements[u], 1);
    if (path == skip) continue;
    lines.touch(&s.matrixModes.elements[u], 4);
    lines.touch(&s.boxLocalMatrices.elements[u], 64);
    lines.touch(&s.boxWorldMatrices.elements[u], 64);
    lines.touch(&s.swappedMatrices.elements[u], 64);
    lines.touch(&s.boxSpheres.elements[u], 16);
  }
  return static_cast<double>(lines.bytes()) / static_cast<double>(s.set.sortedToUser.size());
}

// The arrays, the host transforms and the sorted index and access records.
size_t footprintOf(TransformSyncScene& scene) {
  return arrayBytes(scene) + scene.set.transforms.size() * (sizeof(HostTransform) + 4 + 16);
}

// range(0): items; range(1): the path; range(2): workers, 0 for one per core.
void TransformSyncJob(benchmark::State& state) {
  host().recordCalls = false;
  const size_t count = static_cast<size_t>(state.range(0));
  TransformSyncScene scene(count, thresholdFor(state.range(1)));
  fillScene(scene, state.range(1));
  const int workers = workersFor(state.range(2));
  timeAgainstRoofline(state, static_cast<int64_t>(count), bytesPerItem(scene, state.range(1)), footprintOf(scene), [&] {
    auto failure = scene.runParallel(workers, 1, 256, &transformSyncElementPolicy);
    if (failure) state.SkipWithError(failure->message.c_str());
  });
}

// A path in the shape an engine gives the job, in the work-stealing mode (see
// engineShapeArgs): range(0) items, range(1) range size, range(2) workers, range(3) the build,
// range(4) the scheduler.
void timeTransformSyncInRanges(benchmark::State& state, Path path) {
  host().recordCalls = false;
  const size_t count = static_cast<size_t>(state.range(0));
  TransformSyncScene scene(count, thresholdFor(path));
  fillScene(scene, path);
  const auto rangeSize = static_cast<int32_t>(state.range(1));
  const int workers = workersFor(state.range(2));
  if (state.range(3) == referenceBuild) scene.entry = referenceLibrary().entry(transformSyncModule);
  scene.array.schedulingMode = 1;  // the work-stealing mode, also for ranges that oneTBB hands out
#if SJ_BENCH_TBB
  tbb::task_arena arena(workers);
#endif
  timeAgainstRoofline(state, static_cast<int64_t>(count), bytesPerItem(scene, path), footprintOf(scene), [&] {
    std::optional<Failure> failure;
#if SJ_BENCH_TBB
    if (state.range(4) == oneTbb)
      failure = runStolenRanges(arena, scene.entry, &scene.record, transformSyncRecordSize, &scene.array,
                                static_cast<int32_t>(count), rangeSize, &transformSyncElementPolicy);
    else
#endif
      failure = scene.runParallel(workers, 1, rangeSize, &transformSyncElementPolicy);
    if (failure) state.SkipWithError(failure->message.c_str());
  });
}

void TransformSyncSkipInRanges(benchmark::State& state) { timeTransformSyncInRanges(state, skip); }
void TransformSyncMatrixInRanges(benchmark::State& state) { timeTransformSyncInRanges(state, rebuildFromHostMatrix); }
void TransformSyncRotationInRanges(benchmark::State& state) { timeTransformSyncInRanges(state, rebuildFromRotation); }

// range(0): items; range(1): the path. The same job written plainly (unchecked_jobs.h) on the
// same scene, item by item in sorted order with the live values read straight from the host's
// transforms: no checks and no host calls, one thread. Before it is timed, it runs once beside
// the library on a scene of its own, and both must leave every array the same.
void TransformSyncUnchecked(benchmark::State& state) {
  host().recordCalls = false;
  const size_t count = static_cast<size_t>(state.range(0));
  const unchecked::TransformSync job;
  TransformSyncScene byLibrary(count, thresholdFor(state.range(1))), scene(count, thresholdFor(state.range(1)));
  fillScene(byLibrary, state.range(1));
  fillScene(scene, state.range(1));
  job.run(scene.record, scene.set.sortedToUser, scene.set.transforms);
  if (byLibrary.runAll() || arrayContents(byLibrary) != arrayContents(scene)) {
    state.SkipWithError("the plain job's outputs differ from the library's");
    return;
  }
  timeAgainstRoofline(state, static_cast<int64_t>(count), bytesPerItem(scene, state.range(1)), footprintOf(scene), [&] {
    job.run(scene.record, scene.set.sortedToUser, scene.set.transforms);
    benchmark::ClobberMemory();
  });
}

// The host's share alone: per item the patch call and the getter calls that the job makes on
// the same path (three on the skip; on a rebuild three more and one to build the matrix),
// called straight through the resolver on one thread.
void HostCallsOfTheSameItems(benchmark::State& state) {
  host().recordCalls = false;
  const size_t count = static_cast<size_t>(state.range(0));
  TransformSyncScene scene(count);
  using Patch = void (*)(const void*, void*, int32_t, int32_t);
  using Getter = void (*)(const HostTransformAccess*, float*);
  const auto patch = reinterpret_cast<Patch>(resolveHostFunction(hostFunctionNames[4]));
  Getter getters[4];
  for (int i = 0; i < 4; ++i) getters[i] = reinterpret_cast<Getter>(resolveHostFunction(hostFunctionNames[5 + i]));
  // One more position, rotation and scale read, then the host's matrix or a fresh rotation.
  const int rebuildCalls[3][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 2, 1, 0}};
  const int* extraCalls = rebuildCalls[state.range(1)];
  HostTransformSyncJob record = scene.record;
  float out[16];
  for (auto _ : state) {
    for (size_t k = 0; k < count; ++k) {
      const int32_t u = scene.set.sortedToUser[k];
      patch(&transformSyncElementPolicy, &record, u, 1);
      HostTransformAccess access = scene.set.sortedAccess[k];
      access.flagAndBytes[0] = 1;
      for (int g = 0; g < 3; ++g) getters[g](&access, out);
      for (int g = 0; g < 4; ++g)
        for (int n = 0; n < extraCalls[g]; ++n) getters[g](&access, out);
      benchmark::DoNotOptimize(out);
    }
  }
  countPerItem(state, static_cast<int64_t>(count), "ns_per_item");
}

void PlainCopyOfItemBytes(benchmark::State& state) {
  timePlainCopy(state, itemBytes, state.range(0), "ns_per_item");
}

BENCHMARK(TransformSyncJob)
    ->ArgsProduct({{1000, 100000}, {skip, rebuildFromHostMatrix, rebuildFromRotation}, {1, 0}})
    ->ArgNames({"items", "path", "workers"})
    ->UseRealTime();
BENCHMARK(TransformSyncSkipInRanges)->Apply(engineShapeArgs);
BENCHMARK(TransformSyncMatrixInRanges)->Apply(engineShapeArgs);
BENCHMARK(TransformSyncRotationInRanges)->Apply(engineShapeArgs);
BENCHMARK(TransformSyncUnchecked)
    ->ArgsProduct({{1000, 100000}, {skip, rebuildFromHostMatrix, rebuildFromRotation}})
    ->ArgNames({"items", "path"})
    ->UseRealTime();
BENCHMARK(HostCallsOfTheSameItems)
    ->ArgsProduct({{1000, 100000}, {skip, rebuildFromHostMatrix, rebuildFromRotation}})
    ->ArgNames({"items", "path"})
    ->UseRealTime();
BENCHMARK(PlainCopyOfItemBytes)->Arg(1000)->Arg(100000)->ArgName("items")->UseRealTime();

}  // namespace
