// scenejobs Box depth range job: the fast path, the depth intervals of a run of boxes whose
// accesses the caller has already shown to pass, four boxes at a time or box by box.
//
// It gives every bit that the per-element step gives: both take the corners' view-space z and
// the bounds from box_depth_math.h. The lanes differ from the step only in the order the
// corners are taken in, which does not change a bit (see there), and in NoMinusZeroBounds
// where m3 is not -0.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/stack_cookie.h"
#include "jobs/box_depth/box_depth_job.h"
#include "jobs/box_depth/box_depth_math.h"
#include "jobs/depth_range/interval_run.h"
#include "math/simd.h"

namespace sj {

using DepthRowLanes = DepthRowOf<simd::Float4>;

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
  Float4 leastZ, greatestZ;
  extremeCornersViewZ(row, cx, cy, cz, ex, ey, ez, leastZ, greatestZ);
  // x - x is 0 for a finite x and NaN for the others.
  if (__builtin_expect(anyNaN((leastZ - leastZ) + (greatestZ - greatestZ)), 0)) {
    boxDepthInterval<Bounds>(row, cx, cy, cz, ex, ey, ez, lo, hi);
    return;
  }
  lo = -greatestZ;
  hi = -leastZ;
}

// The depth interval of the one box at `box` under row, stored as a Vec2 at out. The lanes
// hold corners 0 to 3 (x lowest, then y) at the box's least and at its greatest z; the bounds
// are taken over both sets of lanes and then across the lanes, so over the same eight corners
// and from the same start as the step, in another order only.
template <typename Bounds>
[[gnu::always_inline]] inline void boxDepthOne(const DepthRowLanes& row, const char* box, char* out) {
  using namespace simd;
  // Bytes 0 to 15 are centre x, y, z and extent x; bytes 12 to 27 extents x, y, z and the next field.
  const BoxSpan<Float4> span = boxSpan(load(box), load(box + 12));  // lanes x, y, z; lane 3 unused
  const Float4 xTerm = row.m0 * shuffle<0, 4, 0, 4>(span.least, span.greatest);
  const Float4 yTerm = row.m1 * shuffle<1, 1, 5, 5>(span.least, span.greatest);
  ViewZBounds<Bounds, Float4> bounds;
  bounds.take(cornerViewZ(row.m3, xTerm, yTerm, row.m2 * shuffle<2, 2, 2, 2>(span.least, span.least)));
  bounds.take(cornerViewZ(row.m3, xTerm, yTerm, row.m2 * shuffle<2, 2, 2, 2>(span.greatest, span.greatest)));
  // Every lane a number, so either may be the operand that must be one.
  bounds.greatest = Bounds::greatest(bounds.greatest, shuffle<2, 3, 0, 1>(bounds.greatest, bounds.greatest));
  bounds.least = Bounds::least(bounds.least, shuffle<2, 3, 0, 1>(bounds.least, bounds.least));
  bounds.greatest = Bounds::greatest(bounds.greatest, shuffle<1, 0, 3, 2>(bounds.greatest, bounds.greatest));
  bounds.least = Bounds::least(bounds.least, shuffle<1, 0, 3, 2>(bounds.least, bounds.least));
  const Float4 interval = shuffle<0, 4, 0, 4>(bounds.leastDepth(), bounds.greatestDepth());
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
