// scenejobs Cone depth range job: the fast path, four volumes at a time, for a run of volumes
// whose accesses the caller has already shown to pass.
//
// The lanes take their arithmetic from cone_depth_math.h, as the per-element step does, so
// every bit is the same. The cone part runs only when a lane holds a cone, and its sine and
// cosine only for those lanes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "binding/stack_cookie.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/cone_depth/cone_depth_math.h"
#include "jobs/depth_range/interval_run.h"
#include "math/processor.h"
#include "math/simd.h"
#include "math/trig/trig.h"

namespace sj {
namespace cone {

// The view matrix at `view` (any alignment); the w components are loaded and not used.
inline ViewMatrix<Float4> viewMatrixLanes(const char* view) {
  ViewMatrix<Float4> m;
  for (size_t i = 0; i < 4; ++i) m.columns[i] = simd::load(view + i * sizeof(Vec4));
  return m;
}

// The float at byte offset `at` of each of the four records.
inline Float4 fieldLanes(const char* const record[4], size_t at) {
  return simd::lanes(readField<float>(record[0], at), readField<float>(record[1], at), readField<float>(record[2], at),
                     readField<float>(record[3], at));
}

// The Vec3 at byte offset `at` of each of the four records. One 16-byte load per record and a
// transpose take fewer instructions than twelve loads into lanes; the fourth float, still
// inside the record, is dropped.
template <size_t at>
inline Point<Float4> pointLanes(const char* const record[4]) {
  static_assert(at + sizeof(Float4) <= sizeof(VolumeRecord), "the load stays inside the record");
  Float4 x = simd::load(record[0] + at), y = simd::load(record[1] + at), z = simd::load(record[2] + at),
         fourth = simd::load(record[3] + at);
  simd::transpose(x, y, z, fourth);  // record j's floats were in row j: now x, y and z of each in a lane
  return Point<Float4>{x, y, z};
}

// The trig of half for the cone lanes. The other lanes take the harmless 0.5 (and so its
// complement), so that they stay on the vector path of sineCosineLanes.
template <void (*sineCosineLanes)(const float*, float*, float*)>
[[gnu::always_inline]] inline HalfAngleTrig<Float4> halfAngleTrigLanes(Float4 half, Mask4 isCone) {
  const Float4 coneHalf = select(isCone, half, simd::broadcast(0.5f));
  float argument[4], sines[4], cosines[4], complementSines[4], unused[4];
  simd::store(argument, coneHalf);
  sineCosineLanes(argument, sines, cosines);
  simd::store(argument, complementOf(coneHalf));
  sineCosineLanes(argument, complementSines, unused);
  return HalfAngleTrig<Float4>{simd::load(sines), simd::load(cosines), simd::load(complementSines)};
}

// The clamped depth intervals of the volumes at record[0..3] under m, as lanes of lo and hi.
template <void (*sineCosineLanes)(const float*, float*, float*)>
[[gnu::always_inline]] inline void coneDepthLanes(const ViewMatrix<Float4>& m, const char* const record[4], Float4& lo,
                                                  Float4& hi) {
  constexpr size_t axisAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c2);
  constexpr size_t positionAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c3);
  constexpr auto kindField = SJ_FIELD(VolumeRecord, kind);
  const Mask4 kinds = simd::intLanes(readField(record[0], kindField), readField(record[1], kindField),
                                     readField(record[2], kindField), readField(record[3], kindField));
  const Mask4 isSphere = kinds == simd::broadcastInt(volumeSphere);
  const Mask4 isCone = kinds == simd::broadcastInt(volumeCone);

  const Point<Float4> position = pointLanes<positionAt>(record);
  const Float4 range = fieldLanes(record, offsetof(VolumeRecord, range));
  const Float4 depth = depthOf(m, position);
  // The sphere lanes' clamped interval and the others' of no volume, from depth and range: worked
  // out after the sine and cosine calls where there are any, so that it need not be kept across
  // them. Clamping each part before the choice gives the same bits as clamping after it.
  const auto sphereOrEmpty = [&isSphere, &depth, &range]() __attribute__((always_inline)) {
    const Interval<Float4> sphere = clampedAtZero(sphereInterval(depth, range));
    const Interval<Float4> empty = clampedAtZero(emptyInterval<Float4>());
    return Interval<Float4>{select(isSphere, sphere.lo, empty.lo), select(isSphere, sphere.hi, empty.hi)};
  };

  Interval<Float4> interval;
  // Marked unlikely so that the spills for the calls stay on the cone path and a group of
  // spheres and empty records pays for none of them.
  if (__builtin_expect(simd::anyLane(isCone), 0)) {
    const Float4 half = halfAngle(fieldLanes(record, offsetof(VolumeRecord, angle)));
    const HalfAngleTrig<Float4> trig = halfAngleTrigLanes<sineCosineLanes>(half, isCone);
    // The axis is read after the calls, so that it need not be kept across them.
    const Interval<Float4> cone = clampedAtZero(coneInterval(m, position, pointLanes<axisAt>(record), range, depth,
                                                             sphereInterval(depth, range), trig));
    const Interval<Float4> other = sphereOrEmpty();
    interval = Interval<Float4>{select(isCone, cone.lo, other.lo), select(isCone, cone.hi, other.hi)};
  } else {
    interval = sphereOrEmpty();
  }
  lo = interval.lo;
  hi = interval.hi;
}

// Writes the clamped depth intervals of count consecutive volumes, from the record at volumes,
// under view, as (least, greatest) pairs from out on; sineCosineLanes is sineCosine4 or its
// AVX2 form.
template <void (*sineCosineLanes)(const float*, float*, float*)>
[[gnu::always_inline]] inline void coneDepthRun(const char* view, const char* volumes, char* out, int32_t count) {
  const ViewMatrix<Float4> m = viewMatrixLanes(view);
  runIntervalLanes(volumes, sizeof(VolumeRecord), out, count,
                   [&m](const char* const record[4], Float4& lo, Float4& hi)
                       __attribute__((always_inline)) { coneDepthLanes<sineCosineLanes>(m, record, lo, hi); });
}

#if SJ_AVX2_FORMS
// The kernel compiled for AVX2, with the AVX2 sine and cosine.
SJ_AVX2_FUNCTION inline void coneDepthRunAvx2(const char* view, const char* volumes, char* out, int32_t count) {
  coneDepthRun<sineCosine4Avx2>(view, volumes, out, count);
}
#endif

}  // namespace cone

// The kernel in the form chosen while loading.
SJ_NO_STACK_COOKIE inline void coneDepthKernel(const char* view, const char* volumes, char* out, int32_t count) {
#if SJ_AVX2_FORMS
  if (avx2FormsChosen) return cone::coneDepthRunAvx2(view, volumes, out, count);
#endif
  cone::coneDepthRun<sineCosine4>(view, volumes, out, count);
}

}  // namespace sj
