// scenejobs Draw batch job: the arithmetic of the distance test and the fade, the one source
// for the per-element visit and the fast path.
#pragma once
#include <stdint.h>

#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace drawbatch {

// The low 5 bits of the group number select its bit of acceptGroups.
inline bool groupAccepted(uint32_t acceptGroups, int32_t group) {
  return ((acceptGroups >> (static_cast<uint32_t>(group) & 31u)) & 1u) != 0;
}

// Distance from the viewer to the sphere's centre, and the reach it is tested against.
struct Distance {
  float d;
  float r;
};

inline Distance distanceOf(Vec3 viewer, const SphereRecord& sphere, float drawDistance, float distanceLimit) {
  const float dx = viewer.x - sphere.x;
  const float dy = viewer.y - sphere.y;
  const float dz = viewer.z - sphere.z;
  // minNum of host data, which may be a signalling NaN: the exact form.
  return Distance{squareRoot((dx * dx + dy * dy) + dz * dz), sphere.radius + minNum(drawDistance, distanceLimit)};
}

// False for a NaN on either side: the item passes.
inline bool tooFar(Distance distance) { return distance.d > distance.r; }

// The fade ratio clamped to [0, 1] as maxNum(minNum(ratio, 1), 0) gives it: a NaN ratio counts
// as full strength, and -0 becomes +0. With these bounds one comparison each gives minNum's and
// maxNum's bits: a NaN fails the first and takes 1; operands equal to 1 have equal bits; and
// -0 > +0 fails, so a zero takes the bound +0.
inline float clampedToUnit(float ratio) {
  const float atMostOne = ratio < 1.0f ? ratio : 1.0f;
  return atMostOne > 0.0f ? atMostOne : 0.0f;
}

// Full strength up to the fade start's share of the reach, then linear down to 0 at the reach,
// scaled by the item's weight.
inline float fadeOf(Distance distance, float fadeStart, float weight) {
  const float ratio = (distance.r - distance.d) / ((1.0f - fadeStart) * distance.r);
  return opaque(clampedToUnit(ratio)) * weight;
}

// The packed matrix: x, y and z of the basis's columns 0 to 2, then the fade and the pair, with
// the packed vector's lanes w as the w of the four columns. Built column by column in lanes, which
// moves every value bit for bit.
inline Mat4 packedMatrix(const Mat4& basis, simd::Float4 w, float fade, Vec2 pair) {
  Mat4 packed;
  simd::store(&packed.c0, simd::shuffle<0, 1, 2, 4>(simd::load(&basis.c0), w));
  simd::store(&packed.c1, simd::shuffle<0, 1, 2, 5>(simd::load(&basis.c1), w));
  simd::store(&packed.c2, simd::shuffle<0, 1, 2, 6>(simd::load(&basis.c2), w));
  simd::store(&packed.c3, simd::shuffle<0, 1, 2, 7>(simd::lanes(fade, pair.x, pair.y, 0.0f), w));
  return packed;
}

// The item's tag as a float: nearest, ties to even.
inline float tagAsFloat(uint32_t tag) { return static_cast<float>(tag); }

}  // namespace drawbatch
}  // namespace sj
