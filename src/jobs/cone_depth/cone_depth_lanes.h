// scenejobs Cone depth range job: the fast path, four volumes at a time, for a run of volumes
// whose accesses the caller has already shown to pass.
//
// The lanes take their arithmetic from cone_depth_math.h, as the per-element step does, so
// every bit is the same. A run goes through lanes for spheres alone up to its first group of
// four that holds a cone; from there the cone part runs only when a lane holds a cone, and its
// sine and cosine only for those lanes.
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

// The four-lane trig functions of one form: the baseline ones, or those compiled for AVX2.
template <void (*sineCosineOfForm)(const float*, float*, float*), void (*sineOfForm)(const float*, float*)>
struct TrigOfForm {
  static void sineCosine(const float* x, float* s, float* c) { sineCosineOfForm(x, s, c); }
  static void sine(const float* x, float* s) { sineOfForm(x, s); }
};

using BaselineTrig = TrigOfForm<sineCosine4, sine4>;
#if SJ_AVX2_FORMS
using Avx2Trig = TrigOfForm<sineCosine4Avx2, sine4Avx2>;
#endif

// The trig of half for the cone lanes. The other lanes take the harmless 0.5 (and so its
// complement), so that they stay on the vector path of the trig functions.
template <typename Trig>
[[gnu::always_inline]] inline HalfAngleTrig<Float4> halfAngleTrigLanes(Float4 half, Mask4 isCone) {
  const Float4 coneHalf = select(isCone, half, simd::broadcast(0.5f));
  float argument[4], sines[4], cosines[4], complementSines[4];
  simd::store(argument, coneHalf);
  Trig::sineCosine(argument, sines, cosines);
  simd::store(argument, complementOf(coneHalf));
  Trig::sine(argument, complementSines);
  return HalfAngleTrig<Float4>{simd::load(sines), simd::load(cosines), simd::load(complementSines)};
}

constexpr auto kindField = SJ_FIELD(VolumeRecord, kind);

inline Mask4 kindLanes(const char* const record[4]) {
  return simd::intLanes(readField(record[0], kindField), readField(record[1], kindField),
                        readField(record[2], kindField), readField(record[3], kindField));
}

// Each part of the lanes' kind rule clamped at +0: clamping before the choice gives the same
// bits as clamping after it.
constexpr auto clampedLanes = [](const Interval<Float4>& interval)
                                  __attribute__((always_inline)) { return clampedAtZero(interval); };

// The clamped depth intervals of the volumes at record[0..3] under m, as lanes of lo and hi.
template <typename Trig>
[[gnu::always_inline]] inline void coneDepthLanes(const ViewMatrix<Float4>& m, const char* const record[4], Float4& lo,
                                                  Float4& hi) {
  const Mask4 kinds = kindLanes(record);
  const Mask4 isSphere = kinds == simd::broadcastInt(volumeSphere);
  const Mask4 isCone = kinds == simd::broadcastInt(volumeCone);

  const Point<Float4> position = pointLanes<positionAt>(record);
  const Float4 range = fieldLanes(record, offsetof(VolumeRecord, range));
  const Float4 depth = depthOf(m, position);

  const Interval<Float4> interval = intervalOfKind(
      isSphere, isCone, [&]() __attribute__((always_inline)) { return sphereInterval(depth, range); },
      [&]() __attribute__((always_inline)) {
        const HalfAngleTrig<Float4> trig =
            halfAngleTrigLanes<Trig>(halfAngle(fieldLanes(record, offsetof(VolumeRecord, angle))), isCone);
        // The axis is read after the calls, so that it need not be kept across them.
        return coneInterval(m, position, pointLanes<axisAt>(record), range, depth, sphereInterval(depth, range), trig);
      },
      clampedLanes);
  lo = interval.lo;
  hi = interval.hi;
}

// Writes the clamped depth intervals of count consecutive volumes, from the record at volumes,
// under view, as (least, greatest) pairs from out on, with the trig functions of Trig.
template <typename Trig>
[[gnu::always_inline]] inline void coneDepthRun(const char* view, const char* volumes, char* out, int32_t count) {
  const ViewMatrix<Float4> m = viewMatrixLanes(view);
  runIntervalLanes(volumes, sizeof(VolumeRecord), out, count,
                   [&m](const char* const record[4], Float4& lo, Float4& hi) __attribute__((always_inline)) {
                     coneDepthLanes<Trig>(m, record, lo, hi);
                     return true;
                   });
}

// Writes what coneDepthRun writes. Spheres and records of no volume need no sine or cosine, so
// their groups of four go through lanes of their own, which call nothing and so save none of
// the registers that coneDepthRun keeps across its calls. From the first group that holds a
// cone on, rest(view, volumes, out, count) writes the others.
template <typename Rest>
[[gnu::always_inline]] inline void coneDepthRunSpheresFirst(const char* view, const char* volumes, char* out,
                                                            int32_t count, Rest rest) {
  const ViewMatrix<Float4> m = viewMatrixLanes(view);
  const RecordsLeft left =
      runIntervalLanes(volumes, sizeof(VolumeRecord), out, count,
                       [&m](const char* const record[4], Float4& lo, Float4& hi) __attribute__((always_inline)) {
                         const Mask4 kinds = kindLanes(record);
                         const Mask4 isCone = kinds == simd::broadcastInt(volumeCone);
                         if (simd::anyLane(isCone)) return false;
                         const Float4 depth = depthOf(m, pointLanes<positionAt>(record));
                         const Mask4 isSphere = kinds == simd::broadcastInt(volumeSphere);
                         const Interval<Float4> interval = intervalOfKind(
                             isSphere, isCone,
                             [&]() __attribute__((always_inline)) {
                               return sphereInterval(depth, fieldLanes(record, offsetof(VolumeRecord, range)));
                             },
                             // No lane here holds a cone, so the rule never takes its cone part.
                             []() __attribute__((always_inline)) { return emptyInterval<Float4>(); }, clampedLanes);
                         lo = interval.lo;
                         hi = interval.hi;
                         return true;
                       });
  if (left.count > 0) rest(view, left.first, left.out, left.count);
}

// One form of the kernel, compiled with `attributes` and taking the trig functions form##Trig:
// coneDepthKernel##form runs the spheres' lanes, then coneDepthRun in a function of its own,
// coneDepthRun##form.
#define SJ_CONE_KERNEL_FORM(form, attributes)                                                                    \
  [[gnu::noinline]] attributes inline void coneDepthRun##form(const char* view, const char* volumes, char* out,  \
                                                              int32_t count) {                                   \
    coneDepthRun<form##Trig>(view, volumes, out, count);                                                        \
  }                                                                                                              \
  [[gnu::noinline]] attributes inline void coneDepthKernel##form(const char* view, const char* volumes, char* out, \
                                                                 int32_t count) {                                \
    coneDepthRunSpheresFirst(view, volumes, out, count, coneDepthRun##form);                                     \
  }

SJ_CONE_KERNEL_FORM(Baseline, SJ_NO_STACK_COOKIE)
#if SJ_AVX2_FORMS
SJ_CONE_KERNEL_FORM(Avx2, SJ_AVX2_FUNCTION)
#endif
#undef SJ_CONE_KERNEL_FORM

}  // namespace cone

// The kernel in the form chosen while loading.
SJ_NO_STACK_COOKIE inline void coneDepthKernel(const char* view, const char* volumes, char* out, int32_t count) {
#if SJ_AVX2_FORMS
  if (avx2FormsChosen) return cone::coneDepthKernelAvx2(view, volumes, out, count);
#endif
  cone::coneDepthKernelBaseline(view, volumes, out, count);
}

}  // namespace sj
