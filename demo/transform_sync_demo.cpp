// scenejobs demo: the Transform sync job over a quarter of a million items, first with every
// item moved (a full rebuild) and then with nothing moved (the cached skip).
#include <random>

#include "demos.h"
#include "transform_sync_records.h"

namespace demo {

bool runTransformSyncDemo() {
  using namespace testhost;
  constexpr size_t itemCount = 250000;
  std::mt19937 random(20261224);
  std::uniform_real_distribution<float> coordinate(-500, 500), unit(-1, 1), size(0.2f, 4);
  TransformSyncScene scene(itemCount, 1e-4f);
  for (size_t u = 0; u < itemCount; ++u) {
    HostTransform& t = scene.live(u);
    for (float& p : t.position) p = coordinate(random);
    for (float& q : t.rotation) q = unit(random);
    for (float& s : t.localScale) s = size(random);
    for (int c = 0; c < 3; ++c) t.localToWorld[5 * c] = t.localScale[c];
    std::copy(t.position, t.position + 3, t.localToWorld + 12);
    Float16& box = scene.boxLocalMatrices.elements[u];
    for (int c = 0; c < 3; ++c) box[5 * c] = size(random);
    scene.matrixModes.elements[u] = u % 4 == 0 ? 1 : 0;
  }

  for (const char* pass : {"every item moved", "nothing moved"}) {
    const auto start = std::chrono::steady_clock::now();
    const auto failure = scene.runParallel(workerCount(), 1, 256, &transformSyncElementPolicy);
    const double seconds = secondsSince(start);
    if (failure) {
      std::printf("transform sync: failed: %s: %s\n", failure->type.c_str(), failure->message.c_str());
      return false;
    }
    uint64_t hash = checksum(scene.boxSpheres.elements.data(), itemCount * sizeof(Float4));
    hash = checksum(scene.boxWorldMatrices.elements.data(), itemCount * sizeof(Float16), hash);
    hash = checksum(scene.swappedMatrices.elements.data(), itemCount * sizeof(Float16), hash);
    std::printf("transform sync: %zu items, %s, %.2f ns per item, checksum %016llx\n", itemCount, pass,
                seconds * 1e9 / itemCount, static_cast<unsigned long long>(hash));
  }
  return true;
}

}  // namespace demo
