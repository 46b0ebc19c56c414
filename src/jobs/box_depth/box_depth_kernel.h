// scenejobs Box depth range job: the unchecked kernel, four boxes at a time, for a run of boxes
// whose accesses the caller has already shown to pass.
//
// It gives every bit that the per-index step gives. The corner depths are formed with the
// same operations in the same grouping. The bounds differ from the step only in order and
// sign, and neither changes a bit:
// - minNum and maxNum over a set of values that starts with a number give the least or greatest
//   number of the set, with -0 below +0, in whatever order the set is taken, and never a NaN.
//   So each running bound is a number and the single-instruction forms apply.
// - Negation reverses that order (-0 and +0 included), so the least depth min(MAX, -s1, ...,
//   -s8) is -max(-MAX, s1, ..., s8), with s the corner's view-space z before the negation.
//   That saves negating eight depths.
// - A sum is -0 only when both addends are -0. So unless m3 is -0, no corner z is -0, nor is a
//   bound, and minNum and maxNum need not mend the sign of equal zeros (x86 saves three
//   instructions each).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "binding/stack_cookie.h"
#include "jobs/box_depth/box_depth_job.h"
#include "jobs/depth_range/interval_run.h"
#include "math/simd.h"

namespace sj {

// The view-space z row of a view matrix: the z components of its four columns.
struct DepthRow {
  float m0, m1, m2, m3;
};

// The z row of the Mat4 at `view` (any alignment).
inline DepthRow depthRow(const char* view) {
  constexpr size_t z = offsetof(Vec4, z);
  return DepthRow{readField<float>(view, offsetof(Mat4, c0) + z), readField<float>(view, offsetof(Mat4, c1) + z),
                  readField<float>(view, offsetof(Mat4, c2) + z), readField<float>(view, offsetof(Mat4, c3) + z)};
}

// A depth row in every lane.
struct DepthRowLanes {
  simd::Float4 m0, m1, m2, m3;
};

// minNum and maxNum of a corner z and a bound, for rows whose m3 may be -0 and for the others.
struct AnyZeroBounds {
  static simd::Float4 least(simd::Float4 z, simd::Float4 bound) { return simd::minNumWithNumber(z, bound); }
  static simd::Float4 greatest(simd::Float4 z, simd::Float4 bound) { return simd::maxNumWithNumber(z, bound); }
};
struct NoMinusZeroBounds {
  static simd::Float4 least(simd::Float4 z, simd::Float4 bound) { return simd::minNumNoMinusZero(z, bound); }
  static simd::Float4 greatest(simd::Float4 z, simd::Float4 bound) { return simd::maxNumNoMinusZero(z, bound); }
};

// The depth intervals of the boxes at box[0..3] under row, as the lanes of lo and hi.
template <typename Bounds>
[[gnu::always_inline]] inline void boxDepthLanes(const DepthRowLanes& row, const char* const box[4], simd::Float4& lo,
                                                 simd::Float4& hi) {
  using namespace simd;
  // Bytes 0 to 15 of a record are centre x, y, z and extent x; bytes 8 to 23 centre z and
  // extents x, y, z. Read four records as rows and turn them into lanes.
  Float4 cx = load(box[0]), cy = load(box[1]), cz = load(box[2]), ex = load(box[3]);
  Float4 unused0 = load(box[0] + 8), unused1 = load(box[1] + 8), ey = load(box[2] + 8), ez = load(box[3] + 8);
  transpose(cx, cy, cz, ex);
  transpose(unused0, unused1, ey, ez);

  // Corner x, y and z are c - e and c + e, in the order of a three-bit count with x lowest.
  const Float4 xTerm[2] = {row.m0 * (cx - ex), row.m0 * (cx + ex)};
  const Float4 yTerm[2] = {row.m1 * (cy - ey), row.m1 * (cy + ey)};
  const Float4 zTerm[2] = {row.m2 * (cz - ez), row.m2 * (cz + ez)};
  Float4 greatestZ = broadcast(-largestFloat);
  Float4 leastZ = broadcast(largestFloat);
  const auto corner = [&](int x, int y, int z) {
    const Float4 cornerZ = row.m3 + ((xTerm[x] + yTerm[y]) + zTerm[z]);
    greatestZ = Bounds::greatest(cornerZ, greatestZ);
    leastZ = Bounds::least(cornerZ, leastZ);
  };
  corner(0, 0, 0);
  corner(1, 0, 0);
  corner(0, 1, 0);
  corner(1, 1, 0);
  corner(0, 0, 1);
  corner(1, 0, 1);
  corner(0, 1, 1);
  corner(1, 1, 1);
  lo = -greatestZ;
  hi = -leastZ;
}

// The depth interval of the one box at `box` under row, stored as a Vec2 at out. The lanes
// hold corners 0 to 3 (x lowest, then y) at the box's least and at its greatest z; the bounds
// over both sets of lanes and then across the lanes take minNum and maxNum over the same eight
// corners and the same starting bound as the four-box form, so in another order only.
template <typename Bounds>
[[gnu::always_inline]] inline void boxDepthOne(const DepthRowLanes& row, const char* box, char* out) {
  using namespace simd;
  // Bytes 0 to 15 are centre x, y, z and extent x; bytes 12 to 27 extents x, y, z and the next field.
  const Float4 c = load(box), e = load(box + 12);
  const Float4 least = c - e, greatest = c + e;  // lanes x, y, z; lane 3 unused
  const Float4 xy = row.m0 * shuffle<0, 4, 0, 4>(least, greatest) + row.m1 * shuffle<1, 1, 5, 5>(least, greatest);
  const Float4 z0 = row.m3 + (xy + row.m2 * shuffle<2, 2, 2, 2>(least, least));
  const Float4 z1 = row.m3 + (xy + row.m2 * shuffle<2, 2, 2, 2>(greatest, greatest));
  Float4 greatestZ = Bounds::greatest(z1, Bounds::greatest(z0, broadcast(-largestFloat)));
  Float4 leastZ = Bounds::least(z1, Bounds::least(z0, broadcast(largestFloat)));
  greatestZ = Bounds::greatest(greatestZ, shuffle<2, 3, 0, 1>(greatestZ, greatestZ));
  leastZ = Bounds::least(leastZ, shuffle<2, 3, 0, 1>(leastZ, leastZ));
  greatestZ = Bounds::greatest(greatestZ, shuffle<1, 0, 3, 2>(greatestZ, greatestZ));
  leastZ = Bounds::least(leastZ, shuffle<1, 0, 3, 2>(leastZ, leastZ));
  const Float4 interval = -shuffle<0, 4, 0, 4>(greatestZ, leastZ);
  __builtin_memcpy(out, &interval, sizeof(Vec2));
}

// A run of one or two boxes goes box by box (about 40 Arm instructions each, against about 90
// for a group of four).
template <typename Bounds>
[[gnu::always_inline]] inline void boxDepthRunWith(DepthRow depthRow, const char* boxes, char* out, int32_t count) {
  const DepthRowLanes row{simd::broadcast(depthRow.m0), simd::broadcast(depthRow.m1), simd::broadcast(depthRow.m2),
                          simd::broadcast(depthRow.m3)};
  if (count < 3) {
    boxDepthOne<Bounds>(row, boxes, out);
    if (count == 2) boxDepthOne<Bounds>(row, boxes + sizeof(BoxRecord), out + sizeof(Vec2));
    return;
  }
  runIntervalLanes<true>(boxes, sizeof(BoxRecord), out, count,
                         [&row](const char* const box[4], simd::Float4& lo, simd::Float4& hi)
                             __attribute__((always_inline)) { boxDepthLanes<Bounds>(row, box, lo, hi); });
}

// Writes the depth intervals of count consecutive boxes, from the record at boxes, under
// depthRow, as (least, greatest) pairs from out on.
SJ_NO_STACK_COOKIE inline void boxDepthRun(DepthRow depthRow, const char* boxes, char* out, int32_t count) {
  if (bitsOf(depthRow.m3) == bitsOf(-0.0f)) {
    boxDepthRunWith<AnyZeroBounds>(depthRow, boxes, out, count);
  } else {
    boxDepthRunWith<NoMinusZeroBounds>(depthRow, boxes, out, count);
  }
}

}  // namespace sj
