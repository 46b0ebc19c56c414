// scenejobs Box depth range job: the fast path, the depth intervals of a run of boxes whose
// accesses the caller has already shown to pass, four boxes at a time or box by box.
//
// It gives every bit that the per-element step gives: both take their arithmetic from
// box_depth_math.h. The lanes take the bounds from the two extreme corners
// (extremeCornersViewZ) and, for a group or box where those are not both finite, from the
// eight corners as the step does.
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

// Whether every lane is finite: x - x is 0 for a finite x and NaN for the others.
inline bool allFinite(simd::Float4 a) { return !simd::anyNaN(a - a); }

// The depth intervals of the boxes at box[0..3] under row, as the lanes of lo and hi.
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
  // The difference is finite only where both are; one that overflows only costs the eight corners.
  if (__builtin_expect(!allFinite(greatestZ - leastZ), 0)) {
    boxDepthInterval(row, cx, cy, cz, ex, ey, ez, lo, hi);
    return;
  }
  lo = -greatestZ;
  hi = -leastZ;
}

// The depth interval of the one box at `box` under depthRow, stored as a Vec2 at out. rowXyz
// holds m0, m1 and m2 in lanes 0 to 2, m3 holds m3 in every lane. The lanes hold the box's x,
// y and z, so the least and greatest terms of all three axes come from two products; lanes 0
// and 1 (and again 2 and 3) then take the sums of extremeCornersViewZ.
[[gnu::always_inline]] inline void boxDepthOne(DepthRow depthRow, simd::Float4 rowXyz, simd::Float4 m3,
                                               const char* box, char* out) {
  using namespace simd;
  // Bytes 0 to 15 are centre x, y, z and extent x; bytes 12 to 27 extents x, y, z and the next field.
  const BoxSpan<Float4> span = boxSpan(load(box), load(box + 12));  // lane 3 unused
  const Float4 atLeast = rowXyz * span.least, atGreatest = rowXyz * span.greatest;
  const Float4 low = leastOf(atLeast, atGreatest), high = greatestOf(atLeast, atGreatest);
  // Lanes 0 and 2: the least z and its terms; lanes 1 and 3: the greatest.
  const Float4 z = cornerViewZ(m3, shuffle<0, 4, 0, 4>(low, high), shuffle<1, 5, 1, 5>(low, high),
                               shuffle<2, 6, 2, 6>(low, high));
  if (__builtin_expect(!allFinite(z), 0)) {
    const Vec3 c = readVec3(box, offsetof(BoxRecord, centre));
    const Vec3 e = readVec3(box, offsetof(BoxRecord, extents));
    Vec2 interval;
    boxDepthInterval(depthRow, c.x, c.y, c.z, e.x, e.y, e.z, interval.x, interval.y);
    __builtin_memcpy(out, &interval, sizeof(Vec2));
    return;
  }
  const Float4 interval = -shuffle<1, 0, 1, 0>(z, z);
  __builtin_memcpy(out, &interval, sizeof(Vec2));
}

// A run of one or two boxes goes box by box: about 30 Arm instructions each, against about 70
// for a group of four.
constexpr int32_t fewestForBoxLanes = 3;

// Writes the depth intervals of count consecutive boxes, from the record at boxes, under
// depthRow, as (least, greatest) pairs from out on; runs shorter than fewestForBoxLanes box by
// box.
SJ_NO_STACK_COOKIE inline void boxDepthRun(DepthRow depthRow, const char* boxes, char* out, int32_t count) {
  using namespace simd;
  if (count < fewestForBoxLanes) {
    const Float4 rowXyz = lanes(depthRow.m0, depthRow.m1, depthRow.m2, depthRow.m2), m3 = broadcast(depthRow.m3);
    boxDepthOne(depthRow, rowXyz, m3, boxes, out);
    static_assert(fewestForBoxLanes == 3, "a run of one or two boxes");
    if (count == 2) boxDepthOne(depthRow, rowXyz, m3, boxes + sizeof(BoxRecord), out + sizeof(Vec2));
    return;
  }
  const DepthRowLanes row{broadcast(depthRow.m0), broadcast(depthRow.m1), broadcast(depthRow.m2),
                          broadcast(depthRow.m3)};
  runIntervalLanes(boxes, sizeof(BoxRecord), out, count,
                   [&row](const char* const box[4], Float4& lo, Float4& hi)
                       __attribute__((always_inline)) {
                         boxDepthLanes(row, box, lo, hi);
                         return true;
                       });
}

}  // namespace sj
