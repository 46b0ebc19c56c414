// scenejobs demo: the Draw batch job over a million candidates around one viewer.
#include <random>

#include "demos.h"
#include "draw_batch_scene.h"

namespace demo {

bool runDrawBatchDemo() {
  using namespace testhost;
  constexpr int32_t count = 1000000;
  std::mt19937 random(20261223);
  std::uniform_real_distribution<float> coordinate(-500, 500), unit(0, 1), radius(0.5f, 8), reach(50, 600);
  DrawBatchScene scene(count, count);
  // Layers 0 to 7 with layer 7 hidden, groups 0 to 39 with groups 3 and 35 (the same bit)
  // switched off, items spread over 1 km around the viewer with draw distances capped at 400.
  scene.record.acceptMask = 0x7F;
  scene.record.acceptGroups = ~(1u << 3);
  scene.record.distanceLimit = 400;
  scene.record.viewerPosition[0] = 25;
  scene.record.viewerPosition[1] = 2;
  scene.record.viewerPosition[2] = -40;
  for (int32_t i = 0; i < count; ++i) {
    scene.itemMasks.elements[i] = 1ull << (random() % 8);
    scene.itemGroups.elements[i] = static_cast<int32_t>(random() % 40);
    scene.itemSpheres.elements[i] = {coordinate(random), coordinate(random) * 0.05f, coordinate(random), radius(random)};
    scene.distanceSettings.elements[i] = {reach(random), 0.5f + 0.4f * unit(random)};
    scene.fadeWeights.elements[i] = 1;
    for (int c = 0; c < 16; ++c) {
      scene.sourceMatrices.elements[i][c] = coordinate(random);
      scene.basisMatrices.elements[i][c] = unit(random);
    }
    scene.packedPairs.elements[i] = {unit(random), unit(random)};
    scene.packedVectors.elements[i] = {unit(random), unit(random), unit(random), unit(random)};
    scene.itemTags.elements[i] = static_cast<uint32_t>(random());
  }
  // Every item once, in storage order, as a host that keeps its items packed hands them over.
  for (int32_t i = 0; i < count; ++i) scene.candidates.elements[i] = i;

  const auto start = std::chrono::steady_clock::now();
  const auto failure = scene.run();
  const double seconds = secondsSince(start);
  if (failure) {
    std::printf("draw batch: failed: %s: %s\n", failure->type.c_str(), failure->message.c_str());
    return false;
  }
  const int32_t batches = scene.batchCount.elements[0];
  const int32_t instances = batches == 0 ? 0 : scene.batches.elements[batches - 1].end;
  uint64_t hash = checksum(scene.instanceMatrices.elements.data(), instances * sizeof(HostMat4));
  hash = checksum(scene.packedMatrices.elements.data(), instances * sizeof(HostMat4), hash);
  hash = checksum(scene.instanceTags.elements.data(), instances * sizeof(float), hash);
  hash = checksum(scene.batches.elements.data(), batches * sizeof(HostBatchRange), hash);
  std::printf("draw batch:     %d candidates, %d instances in %d batches, %.2f ns per candidate, checksum %016llx\n",
              count, instances, batches, seconds * 1e9 / count, static_cast<unsigned long long>(hash));
  return true;
}

}  // namespace demo
