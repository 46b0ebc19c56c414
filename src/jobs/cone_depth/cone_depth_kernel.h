// scenejobs Cone depth range job: the unchecked kernel, four volumes at a time, for a run of
// volumes whose accesses the caller has already shown to pass.
//
// Every lane makes the operations of the per-index step in the same order, so every bit is
// the same. The cone part runs only when a lane holds a cone and its sine and cosine only for
// those lanes. Its bounds use minNum and maxNum with the apex depth d as the number: a test
// that holds shows dz = ed - d to be a number, so d is one too. The clamp's +0 is a number
// as well. No operand of these is a signalling NaN, since each comes from arithmetic.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/host_table.h"
#include "binding/record.h"
#include "binding/stack_cookie.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/depth_range/interval_run.h"
#include "math/simd.h"
#include "math/trig/trig.h"
#include "math/processor.h"

namespace sj {

constexpr float radiansPerDegree = 0.017453292f;  // nearest float to pi / 180
constexpr float quarterTurn = 1.5707964f;         // nearest float to pi / 2
static_assert(bitsOf(radiansPerDegree) == 0x3C8EFA35u, "pi / 180 bits");
static_assert(bitsOf(quarterTurn) == 0x3FC90FDBu, "pi / 2 bits");

// A view matrix with each entry in every lane.
struct MatrixLanes {
  simd::Float4 c[4][3];  // columns 0 to 3, components x, y, z
};

// From the Mat4 at `view` (any alignment); the w components are not read.
inline MatrixLanes matrixLanes(const char* view) {
  MatrixLanes lanes;
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 3; ++k) lanes.c[i][k] = simd::broadcast(readField<float>(view, i * sizeof(Vec4) + k * sizeof(float)));
  return lanes;
}

// Component k of the point (x, y, z), w = 1, under m: c3 + ((c0 x + c1 y) + c2 z).
inline simd::Float4 transformedComponent(const MatrixLanes& m, int k, simd::Float4 x, simd::Float4 y, simd::Float4 z) {
  return m.c[3][k] + ((m.c[0][k] * x + m.c[1][k] * y) + m.c[2][k] * z);
}

// The float at byte offset `at` of each of the four records.
inline simd::Float4 fieldLanes(const char* const record[4], size_t at) {
  return simd::lanes(readField<float>(record[0], at), readField<float>(record[1], at), readField<float>(record[2], at),
                     readField<float>(record[3], at));
}

// The clamped depth intervals of the volumes at record[0..3] under m, as lanes of lo and hi.
template <void (*sineCosineLanes)(const float*, float*, float*)>
[[gnu::always_inline]] inline void coneDepthLanes(const MatrixLanes& m, const char* const record[4], simd::Float4& lo,
                                                  simd::Float4& hi) {
  using namespace simd;
  constexpr size_t axisAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c2);
  constexpr size_t positionAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c3);
  constexpr auto kindField = SJ_FIELD(VolumeRecord, kind);
  const Mask4 kinds = intLanes(readField(record[0], kindField), readField(record[1], kindField),
                               readField(record[2], kindField), readField(record[3], kindField));
  const Mask4 isSphere = kinds == broadcastInt(volumeSphere);
  const Mask4 isCone = kinds == broadcastInt(volumeCone);

  const Float4 px = fieldLanes(record, positionAt), py = fieldLanes(record, positionAt + 4),
               pz = fieldLanes(record, positionAt + 8);
  const Float4 range = fieldLanes(record, offsetof(VolumeRecord, range));
  const Float4 oz = transformedComponent(m, 2, px, py, pz);
  const Float4 d = -oz;
  const Float4 lo0 = d - range;
  const Float4 hi0 = d + range;
  lo = select(isSphere, lo0, broadcast(largestFloat));  // no volume: the empty interval
  hi = select(isSphere, hi0, broadcast(-largestFloat));

  if (anyLane(isCone)) {
    const Float4 angle = fieldLanes(record, offsetof(VolumeRecord, angle));
    const Float4 half = (angle * broadcast(radiansPerDegree)) * broadcast(0.5f);
    // Lanes that hold no cone take a harmless argument, so that they stay on the vector path.
    const Float4 harmless = broadcast(0.5f);
    float argument[4], sines[4], cosines[4], complementSines[4], unused[4];
    store(argument, select(isCone, half, harmless));
    sineCosineLanes(argument, sines, cosines);
    store(argument, select(isCone, broadcast(quarterTurn) - half, harmless));
    sineCosineLanes(argument, complementSines, unused);
    const Float4 sn = load(sines), cs = load(cosines), complementSine = load(complementSines);
    const Float4 h = range * cs;  // apex to base centre along the axis
    const Float4 bx = px + fieldLanes(record, axisAt) * h;
    const Float4 by = py + fieldLanes(record, axisAt + 4) * h;
    const Float4 bz = pz + fieldLanes(record, axisAt + 8) * h;
    const Float4 vx = transformedComponent(m, 0, bx, by, bz);
    const Float4 vy = transformedComponent(m, 1, bx, by, bz);
    const Float4 ed = -transformedComponent(m, 2, bx, by, bz);
    const Float4 r = (sn * h) / complementSine;
    const Float4 dx = vx - transformedComponent(m, 0, px, py, pz);
    const Float4 dy = vy - transformedComponent(m, 1, px, py, pz);
    const Float4 dz = ed - d;
    const Float4 lengthSquared = dz * dz + (dx * dx + dy * dy);
    const Float4 q = (dz * dz) / lengthSquared;
    const Float4 e = r * squareRoot(broadcast(1.0f) - q);
    const Float4 c = cs * h;
    const Float4 coneLo = select(c > -dz, minNumWithNumber(ed - e, d), lo0);
    const Float4 coneHi = select(dz < c, maxNumWithNumber(ed + e, d), hi0);
    lo = select(isCone, coneLo, lo);
    hi = select(isCone, coneHi, hi);
  }
  lo = maxNumWithNumber(lo, broadcast(0.0f));
  hi = maxNumWithNumber(hi, broadcast(0.0f));
}

// Writes the clamped depth intervals of count consecutive volumes, from the record at volumes,
// under view, as (least, greatest) pairs from out on; sineCosineLanes is sineCosine4 or its
// AVX2 form.
template <void (*sineCosineLanes)(const float*, float*, float*)>
[[gnu::always_inline]] inline void coneDepthRun(const char* view, const char* volumes, char* out, int32_t count) {
  const MatrixLanes m = matrixLanes(view);
  runIntervalLanes<false>(volumes, sizeof(VolumeRecord), out, count,
                          [&m](const char* const record[4], simd::Float4& lo, simd::Float4& hi)
                              __attribute__((always_inline)) { coneDepthLanes<sineCosineLanes>(m, record, lo, hi); });
}

#if SJ_AVX2_FORMS
// The kernel compiled for AVX2, with the AVX2 sine and cosine.
SJ_AVX2_FUNCTION inline void coneDepthRunAvx2(const char* view, const char* volumes, char* out, int32_t count) {
  coneDepthRun<sineCosine4Avx2>(view, volumes, out, count);
}
#endif

// The kernel in the form chosen while loading.
SJ_NO_STACK_COOKIE inline void coneDepthKernel(const char* view, const char* volumes, char* out, int32_t count) {
#if SJ_AVX2_FORMS
  if (avx2FormsChosen) return coneDepthRunAvx2(view, volumes, out, count);
#endif
  coneDepthRun<sineCosine4>(view, volumes, out, count);
}

}  // namespace sj
