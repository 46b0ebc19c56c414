// Scenes for scenejobs' tests, benchmarks and determinism run: the host arrays of one Draw
// batch scheduling and the record that views them.
#pragma once
#include <cstring>
#include <optional>

#include "draw_batch_records.h"

namespace testhost {

// Items pass every test by default: mask bit 0, group 0, a unit sphere at the viewer, draw
// distance 10, fade start 0.5 and weight 1, with acceptMask and acceptGroups all ones and
// distanceLimit 100. The outputs start filled with -7 so that untouched elements show.
struct DrawBatchScene {
  HostArray<HostMat4> sourceMatrices, basisMatrices;
  HostArray<HostVec2> distanceSettings, packedPairs;
  HostArray<HostVec4> packedVectors;
  HostArray<int32_t> itemGroups;
  HostArray<uint64_t> itemMasks;
  HostArray<float> fadeWeights;
  HostArray<HostSphere> itemSpheres;
  HostArray<uint32_t> itemTags;
  HostArray<int32_t> candidates;
  HostArray<HostMat4> instanceMatrices, packedMatrices;
  HostArray<float> instanceTags;
  HostArray<HostBatchRange> batches;
  HostArray<int32_t> batchCount;
  HostDrawBatchJob record{};

  static constexpr float untouched = -7.0f;

  // Outputs have room for every candidate to be accepted, and one element more.
  DrawBatchScene(size_t items, size_t candidateCount)
      : sourceMatrices(items), basisMatrices(items), distanceSettings(items, HostVec2{10.0f, 0.5f}),
        packedPairs(items), packedVectors(items), itemGroups(items, 0), itemMasks(items, 1), fadeWeights(items, 1.0f),
        itemSpheres(items, HostSphere{0, 0, 0, 1}), itemTags(items, 0), candidates(candidateCount, 0),
        instanceMatrices(candidateCount + 1, filled(untouched)), packedMatrices(candidateCount + 1, filled(untouched)),
        instanceTags(candidateCount + 1, untouched),
        batches(candidateCount / 250 + 2, HostBatchRange{int32_t(untouched), int32_t(untouched)}),
        batchCount(1, int32_t(untouched)) {
    // The host's own bytes hold garbage that the job must not read.
    std::memset(record.hostBlock, 0xA5, sizeof record.hostBlock);
    record.hostGap0 = 0xFFFFFFFFu;
    record.hostGap1 = 0xFFFFFFFFu;
    record.acceptMask = ~0ull;
    record.acceptGroups = ~0u;
    record.distanceLimit = 100.0f;
    record.candidateCount = static_cast<int32_t>(candidateCount);
    refreshViews();
  }

  // Whole windows over every array.
  void refreshViews() {
    forEachArray([](const char*, auto& array, HostJobArray& view) { view = array.view(); });
  }

  // f(name, array, its view in the record) for the sixteen arrays, in record order.
  template <typename F>
  void forEachArray(F f) {
    f("sourceMatrices", sourceMatrices, record.sourceMatrices);
    f("basisMatrices", basisMatrices, record.basisMatrices);
    f("distanceSettings", distanceSettings, record.distanceSettings);
    f("packedPairs", packedPairs, record.packedPairs);
    f("packedVectors", packedVectors, record.packedVectors);
    f("itemGroups", itemGroups, record.itemGroups);
    f("itemMasks", itemMasks, record.itemMasks);
    f("fadeWeights", fadeWeights, record.fadeWeights);
    f("itemSpheres", itemSpheres, record.itemSpheres);
    f("itemTags", itemTags, record.itemTags);
    f("candidates", candidates, record.candidates);
    f("instanceMatrices", instanceMatrices, record.instanceMatrices);
    f("packedMatrices", packedMatrices, record.packedMatrices);
    f("instanceTags", instanceTags, record.instanceTags);
    f("batches", batches, record.batches);
    f("batchCount", batchCount, record.batchCount);
  }

  std::optional<Failure> run() {
    return callEntry(Library::shared().entry(drawBatchModule), &record, nullptr, nullptr, nullptr, 0);
  }

  static HostMat4 filled(float v) {
    HostMat4 m;
    m.fill(v);
    return m;
  }
};

}  // namespace testhost
