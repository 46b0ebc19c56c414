// Benchmarks for scenejobs: the Draw batch and Transform sync jobs written plainly with no
// checks, the baselines that the jobs' times are set against. Each is what an engine programmer
// would write for the same job: loops straight over the host's arrays through the record's
// buffer addresses, the same arithmetic in the same order, no window or safety check and no
// host call. They rely on what the benchmarks' scenes guarantee (every index inside its array,
// no NaN in the inputs), and each row compares their outputs with the library's before timing.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "draw_batch_records.h"
#include "host.h"
#include "transform_sync_records.h"

namespace unchecked {

using namespace testhost;

template <typename T>
T* elementsOf(const HostJobArray& view) {
  return static_cast<T*>(view.buffer);
}

// --- Draw batch

struct Reach {
  float distance;  // from the viewer to the sphere's centre
  float reach;     // the radius plus the draw distance, capped by the record's limit
  bool tooFar() const { return distance > reach; }
};

// What the three tests read, taken from the record once: the item's mask against acceptMask,
// the bit of acceptGroups that the group's low 5 bits pick, and the distance from the viewer
// to the item's sphere against its reach. A copy of its own, so that no store of the job can
// reach it and the compiler keeps it in registers.
struct DrawBatchTests {
  explicit DrawBatchTests(const HostDrawBatchJob& job)
      : masks(elementsOf<const uint64_t>(job.itemMasks)), groups(elementsOf<const int32_t>(job.itemGroups)),
        spheres(elementsOf<const HostSphere>(job.itemSpheres)),
        settings(elementsOf<const HostVec2>(job.distanceSettings)), acceptMask(job.acceptMask),
        acceptGroups(job.acceptGroups), viewer{job.viewerPosition[0], job.viewerPosition[1], job.viewerPosition[2]},
        distanceLimit(job.distanceLimit) {}

  bool maskPasses(int32_t g) const { return (masks[g] & acceptMask) != 0; }
  bool groupPasses(int32_t g) const { return ((acceptGroups >> (groups[g] & 31)) & 1u) != 0; }
  Reach reachOf(int32_t g) const {
    const float dx = viewer[0] - spheres[g][0], dy = viewer[1] - spheres[g][1], dz = viewer[2] - spheres[g][2];
    return Reach{std::sqrt((dx * dx + dy * dy) + dz * dz), spheres[g][3] + std::min(settings[g][0], distanceLimit)};
  }

  const uint64_t* masks;
  const int32_t* groups;
  const HostSphere* spheres;
  const HostVec2* settings;
  uint64_t acceptMask;
  uint32_t acceptGroups;
  float viewer[3];
  float distanceLimit;
};

// The instances and batches of one run: an accepted item becomes an instance (its source
// matrix, the packed matrix and its tag as a float), and every 250 instances, and the rest at
// the end, a batch.
class DrawBatchOutput {
 public:
  explicit DrawBatchOutput(const HostDrawBatchJob& job)
      : job_(job), sources_(elementsOf<const HostMat4>(job.sourceMatrices)),
        settings_(elementsOf<const HostVec2>(job.distanceSettings)), weights_(elementsOf<const float>(job.fadeWeights)),
        pairs_(elementsOf<const HostVec2>(job.packedPairs)), vectors_(elementsOf<const HostVec4>(job.packedVectors)),
        bases_(elementsOf<const HostMat4>(job.basisMatrices)), tags_(elementsOf<const uint32_t>(job.itemTags)),
        instances_(elementsOf<HostMat4>(job.instanceMatrices)), packed_(elementsOf<HostMat4>(job.packedMatrices)),
        instanceTags_(elementsOf<float>(job.instanceTags)), batches_(elementsOf<HostBatchRange>(job.batches)) {}

  // Kept out of the candidate loop, so that the tests' loop keeps its values in registers.
  [[gnu::noinline]] void append(int32_t g, Reach r) {
    instances_[n_] = sources_[g];
    // Full strength up to the fade start's share of the reach, then down to 0 at the reach.
    const float ratio = (r.reach - r.distance) / ((1.0f - settings_[g][1]) * r.reach);
    const float fade = std::max(std::min(ratio, 1.0f), 0.0f) * weights_[g];
    const HostMat4& b = bases_[g];
    const HostVec4& v = vectors_[g];
    packed_[n_] = {b[0], b[1], b[2],  v[0],        b[4],         b[5], b[6], v[1],
                   b[8], b[9], b[10], v[2], fade, pairs_[g][0], pairs_[g][1], v[3]};
    instanceTags_[n_] = static_cast<float>(tags_[g]);
    if (++n_ - batchStart_ == 250) closeBatch();
  }

  void finish() {
    if (n_ != batchStart_) closeBatch();
    elementsOf<int32_t>(job_.batchCount)[0] = batchCount_;
  }

 private:
  void closeBatch() {
    batches_[batchCount_++] = {batchStart_, n_};
    batchStart_ = n_;
  }

  const HostDrawBatchJob& job_;
  const HostMat4* sources_;
  const HostVec2* settings_;
  const float* weights_;
  const HostVec2* pairs_;
  const HostVec4* vectors_;
  const HostMat4* bases_;
  const uint32_t* tags_;
  HostMat4* instances_;
  HostMat4* packed_;
  float* instanceTags_;
  HostBatchRange* batches_;
  int32_t n_ = 0, batchStart_ = 0, batchCount_ = 0;
};

// Every candidate in order, through the three tests.
inline void drawBatch(const HostDrawBatchJob& job) {
  const DrawBatchTests tests(job);
  const int32_t candidateCount = job.candidateCount;
  const auto* candidates = elementsOf<const int32_t>(job.candidates);
  DrawBatchOutput output(job);
  for (int32_t k = 0; k < candidateCount; ++k) {
    const int32_t g = candidates[k];
    if (!tests.maskPasses(g) || !tests.groupPasses(g)) continue;
    const Reach r = tests.reachOf(g);
    if (!r.tooFar()) output.append(g, r);
  }
  output.finish();
}

// --- Transform sync

// a b for column-major 4x4 matrices: column j is ((a.c0 b0j + a.c1 b1j) + a.c2 b2j) + a.c3 b3j.
inline Float16 product(const float* a, const float* b) {
  Float16 p;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      p[4 * j + i] = ((a[i] * b[4 * j] + a[4 + i] * b[4 * j + 1]) + a[8 + i] * b[4 * j + 2]) + a[12 + i] * b[4 * j + 3];
  return p;
}

// The rotation of the unnormalised quaternion (x, y, z, w), with `t` as column 3.
inline Float16 rotationMatrix(const float* q, const float* t) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  const float x2 = x + x, y2 = y + y, z2 = z + z;
  return {1.0f - (y * y2 + z * z2), x * y2 + w * z2,          x * z2 - w * y2,          0.0f,
          x * y2 - w * z2,          1.0f - (x * x2 + z * z2), y * z2 + w * x2,          0.0f,
          x * z2 + w * y2,          y * z2 - w * x2,          1.0f - (x * x2 + y * y2), 0.0f,
          t[0],                     t[1],                     t[2],                     1.0f};
}

// The Hamilton product r s.
inline Float4 hamilton(const float* r, const float* s) {
  return {(r[3] * s[0] + (r[1] * s[2] + r[0] * s[3])) - r[2] * s[1],
          (r[3] * s[1] + (r[2] * s[0] + r[1] * s[3])) - r[0] * s[2],
          (r[3] * s[2] + (r[0] * s[1] + r[2] * s[3])) - r[1] * s[0],
          (r[3] * s[3] - (r[1] * s[1] + r[0] * s[0])) - r[2] * s[2]};
}

// The centre and radius of the sphere through the images under w of the unit box's corners
// (-0.5, -0.5, -0.5) and (0.5, 0.5, 0.5).
inline Float4 sphereAround(const Float16& w) {
  float low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    low[i] = w[12 + i] + ((-0.5f * w[i] - 0.5f * w[4 + i]) - 0.5f * w[8 + i]);
    high[i] = w[12 + i] + ((0.5f * w[i] + 0.5f * w[4 + i]) + 0.5f * w[8 + i]);
  }
  float d[4];
  for (int i = 0; i < 4; ++i) d[i] = high[i] - low[i];
  return {(high[0] + low[0]) * 0.5f, (high[1] + low[1]) * 0.5f, (high[2] + low[2]) * 0.5f,
          std::sqrt((d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3])) * 0.5f};
}

// Replaces the cached value by the live one when their squared difference exceeds the
// threshold (never for a NaN), and says whether it did.
template <size_t N>
bool refresh(std::array<float, N>& cached, const float* live, float threshold) {
  float squares[N];
  for (size_t i = 0; i < N; ++i) squares[i] = (cached[i] - live[i]) * (cached[i] - live[i]);
  float sum = squares[0] + squares[1];
  if constexpr (N == 4)
    sum = sum + (squares[2] + squares[3]);
  else
    sum = sum + squares[2];
  if (!(sum > threshold)) return false;
  std::copy(live, live + N, cached.begin());
  return true;
}

// The items in sorted order, each compared with its live transform (transforms[u] for user
// index u), and rebuilt when it moved or is flagged.
class TransformSync {
 public:
  TransformSync() : staticMatrix_(rotationMatrix(staticRotation_.data(), Float3{}.data())) {}

  void run(const HostTransformSyncJob& job, const std::vector<int32_t>& sortedToUser,
           const std::vector<HostTransform>& transforms) const {
    auto* positions = elementsOf<Float3>(job.positions);
    auto* rotations = elementsOf<Float4>(job.rotations);
    auto* scales = elementsOf<Float3>(job.scales);
    auto* flags = elementsOf<uint8_t>(job.dirtyFlags);
    const auto* modes = elementsOf<const int32_t>(job.matrixModes);
    const auto* boxLocal = elementsOf<const Float16>(job.boxLocalMatrices);
    auto* boxWorld = elementsOf<Float16>(job.boxWorldMatrices);
    auto* swapped = elementsOf<Float16>(job.swappedMatrices);
    auto* spheres = elementsOf<Float4>(job.boxSpheres);
    // Copies of their own, so that no store of the job can reach them.
    const float threshold = job.changeThreshold;
    const Float4 staticRotation = staticRotation_;
    const Float16 staticMatrix = staticMatrix_;
    for (const int32_t u : sortedToUser) {
      const HostTransform& t = transforms[static_cast<size_t>(u)];
      const bool moved = refresh(positions[u], t.position, threshold) | refresh(rotations[u], t.rotation, threshold) |
                         refresh(scales[u], t.localScale, threshold);
      if (!moved && (flags[u] & 1) == 0) continue;
      // From the host's matrix with the static rotation applied first, or from the live
      // rotation and the cached position.
      const Float16 item = modes[u] == 1
                               ? product(t.localToWorld, staticMatrix.data())
                               : rotationMatrix(hamilton(t.rotation, staticRotation.data()).data(), positions[u].data());
      std::copy(item.begin(), item.begin() + 4, swapped[u].begin());
      std::copy(item.begin() + 8, item.begin() + 12, swapped[u].begin() + 4);
      std::copy(item.begin() + 4, item.begin() + 8, swapped[u].begin() + 8);
      std::copy(item.begin() + 12, item.end(), swapped[u].begin() + 12);
      const Float16 world = product(item.data(), boxLocal[u].data());
      boxWorld[u] = world;
      spheres[u] = sphereAround(world);
      flags[u] = 0;
    }
  }

 private:
  // The rotation the library sets while loading, and its matrix with (0, 0, 0, 1) as column 3.
  const Float4 staticRotation_{-0.70710677f, 0.0f, 0.0f, 0.70710677f};
  Float16 staticMatrix_;
};

}  // namespace unchecked
