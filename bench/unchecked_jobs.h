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

// The three tests a candidate's item g goes through, in order: the mask, the group bit (the
// group's low 5 bits pick it) and the distance from the viewer against the reach.
inline bool maskPasses(const HostDrawBatchJob& job, int32_t g) {
  return (elementsOf<const uint64_t>(job.itemMasks)[g] & job.acceptMask) != 0;
}
inline bool groupPasses(const HostDrawBatchJob& job, int32_t g) {
  return ((job.acceptGroups >> (elementsOf<const int32_t>(job.itemGroups)[g] & 31)) & 1u) != 0;
}

struct Reach {
  float distance;  // from the viewer to the sphere's centre
  float reach;     // the radius plus the draw distance, capped by the record's limit
  bool tooFar() const { return distance > reach; }
};
inline Reach reachOf(const HostDrawBatchJob& job, int32_t g) {
  const HostSphere& sphere = elementsOf<const HostSphere>(job.itemSpheres)[g];
  const float drawDistance = elementsOf<const HostVec2>(job.distanceSettings)[g][0];
  const float dx = job.viewerPosition[0] - sphere[0];
  const float dy = job.viewerPosition[1] - sphere[1];
  const float dz = job.viewerPosition[2] - sphere[2];
  return Reach{std::sqrt((dx * dx + dy * dy) + dz * dz), sphere[3] + std::min(drawDistance, job.distanceLimit)};
}

// Every candidate in order; an accepted one becomes an instance (its source matrix, the packed
// matrix and its tag as a float), and every 250 instances, and the rest at the end, a batch.
inline void drawBatch(const HostDrawBatchJob& job) {
  const auto* candidates = elementsOf<const int32_t>(job.candidates);
  const auto* settings = elementsOf<const HostVec2>(job.distanceSettings);
  const auto* sources = elementsOf<const HostMat4>(job.sourceMatrices);
  const auto* weights = elementsOf<const float>(job.fadeWeights);
  const auto* pairs = elementsOf<const HostVec2>(job.packedPairs);
  const auto* vectors = elementsOf<const HostVec4>(job.packedVectors);
  const auto* bases = elementsOf<const HostMat4>(job.basisMatrices);
  const auto* tags = elementsOf<const uint32_t>(job.itemTags);
  auto* instances = elementsOf<HostMat4>(job.instanceMatrices);
  auto* packed = elementsOf<HostMat4>(job.packedMatrices);
  auto* instanceTags = elementsOf<float>(job.instanceTags);
  auto* batches = elementsOf<HostBatchRange>(job.batches);
  int32_t n = 0, batchStart = 0, batchCount = 0;
  for (int32_t k = 0; k < job.candidateCount; ++k) {
    const int32_t g = candidates[k];
    if (!maskPasses(job, g) || !groupPasses(job, g)) continue;
    const Reach r = reachOf(job, g);
    if (r.tooFar()) continue;
    instances[n] = sources[g];
    // Full strength up to the fade start's share of the reach, then down to 0 at the reach.
    const float ratio = (r.reach - r.distance) / ((1.0f - settings[g][1]) * r.reach);
    const float fade = std::max(std::min(ratio, 1.0f), 0.0f) * weights[g];
    const HostMat4& b = bases[g];
    const HostVec4& v = vectors[g];
    packed[n] = {b[0], b[1], b[2],  v[0],        b[4],        b[5], b[6], v[1],
                 b[8], b[9], b[10], v[2], fade, pairs[g][0], pairs[g][1], v[3]};
    instanceTags[n] = static_cast<float>(tags[g]);
    if (++n - batchStart == 250) {
      batches[batchCount++] = {batchStart, n};
      batchStart = n;
    }
  }
  if (n != batchStart) batches[batchCount++] = {batchStart, n};
  elementsOf<int32_t>(job.batchCount)[0] = batchCount;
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
    for (const int32_t u : sortedToUser) {
      const HostTransform& t = transforms[static_cast<size_t>(u)];
      const bool moved = refresh(positions[u], t.position, job.changeThreshold) |
                         refresh(rotations[u], t.rotation, job.changeThreshold) |
                         refresh(scales[u], t.localScale, job.changeThreshold);
      if (!moved && (flags[u] & 1) == 0) continue;
      // From the host's matrix with the static rotation applied first, or from the live
      // rotation and the cached position.
      const Float16 item = modes[u] == 1
                               ? product(t.localToWorld, staticMatrix_.data())
                               : rotationMatrix(hamilton(t.rotation, staticRotation_.data()).data(), positions[u].data());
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
