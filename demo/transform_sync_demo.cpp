// scenejobs demo: the Transform sync job over a hundred thousand items for a few frames, with
// every item new in the first frame and a tenth of them moving (and a few flagged) after that.
#include <random>

#include "demos.h"
#include "transform_sync_scene.h"

namespace demo {

// Fills a scene with random transforms, then runs the job once per frame on the same scene, so
// each frame starts from the state the previous one left. Between frames some items are moved or
// flagged, and the rebuilt count is worked out by comparing snapshots with the job's results. Only
// the runs themselves add to the reported time.
bool runTransformSyncDemo() {
  using namespace testhost;
  constexpr size_t itemCount = 100000;
  constexpr int frames = 4;
  std::mt19937 random(20261224);
  std::uniform_real_distribution<float> coordinate(-500, 500), unit(-1, 1), size(0.2f, 4);
  std::uniform_int_distribution<size_t> anyItem(0, itemCount - 1);
  TransformSyncScene scene(itemCount, 1e-4f);
  for (size_t u = 0; u < itemCount; ++u) {
    HostTransform& t = scene.live(u);
    for (float& p : t.position) p = coordinate(random);
    for (float& q : t.rotation) q = unit(random);
    for (float& s : t.localScale) s = size(random);
    // Elements 0, 5 and 10 are the diagonal, so the matrix carries scale and position but not the
    // random rotation.
    for (int c = 0; c < 3; ++c) t.localToWorld[5 * c] = t.localScale[c];
    std::copy(t.position, t.position + 3, t.localToWorld + 12);
    Float16& box = scene.boxLocalMatrices.elements[u];
    for (int c = 0; c < 3; ++c) box[5 * c] = size(random);
    scene.matrixModes.elements[u] = u % 4 == 0 ? 1 : 0;
  }

  double seconds = 0;
  for (int frame = 0; frame < frames; ++frame) {
    if (frame > 0) {
      // Items are drawn with repetition, so at most 10000 distinct ones move, and one drawn twice
      // moves by 1.0.
      for (size_t n = 0; n < itemCount / 10; ++n) {
        HostTransform& t = scene.live(anyItem(random));
        t.position[0] += 0.5f;
        // Position and matrix are separate fields, so the translation must be updated along with
        // the position.
        t.localToWorld[12] = t.position[0];
      }
      for (size_t n = 0; n < itemCount / 100; ++n) scene.dirtyFlags.elements[anyItem(random)] = 1;
    }
    // The job overwrites spheres and clears flags in place, so both are copied first, before the
    // clock starts.
    const std::vector<Float4> spheresBefore = scene.boxSpheres.elements;
    const std::vector<uint8_t> flagsBefore = scene.dirtyFlags.elements;
    const auto start = std::chrono::steady_clock::now();
    const auto failure = scene.runParallel(workerCount(), 1, 256, &transformSyncElementPolicy);
    seconds += secondsSince(start);
    if (failure) {
      std::printf("transform sync: failed: %s: %s\n", failure->type.c_str(), failure->message.c_str());
      return false;
    }
    // A rebuild moves the sphere or clears a set flag.
    size_t rebuilt = 0;
    // The || yields 0 or 1, so an item that was both moved and flagged counts once.
    for (size_t u = 0; u < itemCount; ++u)
      rebuilt += std::memcmp(&spheresBefore[u], &scene.boxSpheres.elements[u], sizeof(Float4)) != 0 ||
                 (flagsBefore[u] != 0 && scene.dirtyFlags.elements[u] == 0);
    std::printf("transform sync: frame %d, %zu of %zu items rebuilt\n", frame, rebuilt, itemCount);
  }
  // Each call continues from the previous hash, so the final value depends on all three arrays and
  // their order.
  uint64_t hash = checksum(scene.boxSpheres.elements.data(), itemCount * sizeof(Float4));
  hash = checksum(scene.boxWorldMatrices.elements.data(), itemCount * sizeof(Float16), hash);
  hash = checksum(scene.swappedMatrices.elements.data(), itemCount * sizeof(Float16), hash);
  std::printf("transform sync: %zu items x %d frames, %.2f ns per item, checksum %016llx\n", itemCount, frames,
              seconds * 1e9 / (itemCount * frames), static_cast<unsigned long long>(hash));
  return true;
}

}  // namespace demo
