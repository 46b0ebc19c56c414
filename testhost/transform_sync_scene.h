// Scenes for scenejobs' tests, benchmarks and determinism run: the Transform sync job's host
// transforms, arrays and record, and ways to run it.
#pragma once
#include <optional>
#include <vector>

#include "transform_sync_records.h"

namespace testhost {

inline constexpr Float16 identityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr float outputSentinel = -7.0f;

// n items whose transforms sit in reverse sorted order (user index u is sorted position
// n - 1 - u), with caches equal to the live transforms, clear flags and sentinel outputs.
struct TransformSyncScene {
  TransformSet set;
  HostArray<Float3> positions, scales;
  HostArray<Float4> rotations;
  HostArray<uint8_t> dirtyFlags;
  HostArray<int32_t> matrixModes;
  HostArray<Float16> boxLocalMatrices, boxWorldMatrices, swappedMatrices;
  HostArray<Float4> boxSpheres;
  HostTransformSyncJob record{};
  HostTransformArray array{};
  std::vector<int32_t> workerRanges;
  JobEntry entry = Library::shared().entry(transformSyncModule);  // the job's export in the loaded library

  explicit TransformSyncScene(size_t n, float threshold = 1e-6f)
      : positions(n), scales(n, Float3{1, 1, 1}), rotations(n, Float4{0, 0, 0, 1}), dirtyFlags(n), matrixModes(n),
        boxLocalMatrices(n, identityMatrix), boxWorldMatrices(n, filled<16>()), swappedMatrices(n, filled<16>()),
        boxSpheres(n, filled<4>()) {
    const int32_t count = static_cast<int32_t>(n);
    for (int32_t k = 0; k < count; ++k) {
      set.sortedToUser.push_back(count - 1 - k);
      set.sortedAccess.push_back(HostTransformAccess{reinterpret_cast<uint64_t>(&set), count - 1 - k, {0, 0, 0, 0}});
    }
    set.transforms.assign(n, HostTransform{{0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, {}});
    for (HostTransform& t : set.transforms) std::copy(identityMatrix.begin(), identityMatrix.end(), t.localToWorld);
    array.arrayHandle = reinterpret_cast<uint64_t>(&set);
    record.changeThreshold = threshold;
    refreshViews();
  }
  TransformSyncScene(const TransformSyncScene&) = delete;

  template <size_t N>
  static std::array<float, N> filled() {
    std::array<float, N> a;
    a.fill(outputSentinel);
    return a;
  }
  // The live transform behind user index u.
  HostTransform& live(size_t u) { return set.transforms[u]; }

  // Whole windows over every array.
  void refreshViews() {
    forEachArray([](const char*, auto& array, HostJobArray& view) { view = array.view(); });
  }

  // f(name, array, its view in the record) for the nine arrays, in record order.
  template <typename F>
  void forEachArray(F f) {
    f("positions", positions, record.positions);
    f("rotations", rotations, record.rotations);
    f("scales", scales, record.scales);
    f("dirtyFlags", dirtyFlags, record.dirtyFlags);
    f("matrixModes", matrixModes, record.matrixModes);
    f("boxLocalMatrices", boxLocalMatrices, record.boxLocalMatrices);
    f("boxWorldMatrices", boxWorldMatrices, record.boxWorldMatrices);
    f("swappedMatrices", swappedMatrices, record.swappedMatrices);
    f("boxSpheres", boxSpheres, record.boxSpheres);
  }

  // Sorted positions [begin, end) on one worker in the fixed-range mode.
  std::optional<Failure> runSorted(int32_t begin, int32_t end, const PatchPolicy* patch = nullptr) {
    array.schedulingMode = 0;
    workerRanges = {begin, end};
    HostRangeTable ranges;
    ranges.workerRanges = workerRanges.data();
    return callEntry(entry, &record, &array, const_cast<PatchPolicy*>(patch),
                     &ranges, 0);
  }
  std::optional<Failure> runAll(const PatchPolicy* patch = nullptr) {
    return runSorted(0, static_cast<int32_t>(set.sortedToUser.size()), patch);
  }
  // Every item once on `workers` threads, each with its own record copy: work-stealing mode
  // (schedulingMode 1) in ranges of rangeSize, or the fixed-range mode with one even share per worker.
  std::optional<Failure> runParallel(int workers, int32_t schedulingMode, int32_t rangeSize, const PatchPolicy* patch) {
    const int32_t count = static_cast<int32_t>(set.sortedToUser.size());
    array.schedulingMode = schedulingMode;
    workerRanges.clear();
    for (int w = 0; w < workers; ++w) {
      workerRanges.push_back(static_cast<int32_t>(static_cast<int64_t>(count) * w / workers));
      workerRanges.push_back(static_cast<int32_t>(static_cast<int64_t>(count) * (w + 1) / workers));
    }
    ParallelRun run;
    run.workers = workers;
    run.total = count;
    run.rangeSize = rangeSize;
    run.patch = patch;
    run.transformArray = &array;
    run.workerRanges = workerRanges.data();
    return testhost::runParallel(entry, &record, transformSyncRecordSize, run);
  }
};

// Narrows all nine arrays to the patched element, as an engine does for this job's arrays.
inline const PatchPolicy transformSyncElementPolicy{
    std::vector<size_t>(std::begin(transformSyncArrayOffsets), std::end(transformSyncArrayOffsets))};

}  // namespace testhost
