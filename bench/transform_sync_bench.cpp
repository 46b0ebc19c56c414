// Transform sync job: time per item on the rebuild path and on the cached skip, beside a plain
// copy of the bytes the item's nine array elements hold.
#include <limits>
#include <random>

#include "bench_common.h"
#include "transform_sync_scene.h"

namespace {

using namespace benchcommon;

constexpr size_t itemBytes = 12 + 16 + 12 + 1 + 4 + 64 + 64 + 64 + 16;

// range(0): items; range(1): the path, 0 for the skip, 1 for the rebuild through the host's
// matrix, 2 for the rebuild from the rotation and stored position; range(2): workers, 0 for one
// per core.
void TransformSyncJob(benchmark::State& state) {
  host().recordCalls = false;
  const size_t count = static_cast<size_t>(state.range(0));
  // Below zero every value is a change; at infinity none is.
  const float threshold = state.range(1) ? -1.0f : std::numeric_limits<float>::infinity();
  TransformSyncScene scene(count, threshold);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1, 1);
  for (size_t u = 0; u < count; ++u) {
    HostTransform& t = scene.live(u);
    for (float& f : t.position) f = value(random) * 100;
    for (float& f : t.rotation) f = value(random);
    for (float& f : t.localToWorld) f = value(random);
    for (float& f : scene.boxLocalMatrices.elements[u]) f = value(random);
    scene.matrixModes.elements[u] = state.range(1) == 1 ? 1 : 0;
  }
  const int workers = workersFor(state.range(2));
  for (auto _ : state) {
    auto failure = scene.runParallel(workers, 1, 256, &transformSyncElementPolicy);
    if (failure) state.SkipWithError(failure->message.c_str());
  }
  countPerItem(state, static_cast<int64_t>(count), "ns_per_item");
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
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"items", "path", "workers"})
    ->UseRealTime();
BENCHMARK(HostCallsOfTheSameItems)
    ->ArgsProduct({{1000, 100000}, {0, 1, 2}})
    ->ArgNames({"items", "path"})
    ->UseRealTime();
BENCHMARK(PlainCopyOfItemBytes)->Arg(1000)->Arg(100000)->ArgName("items")->UseRealTime();

}  // namespace
