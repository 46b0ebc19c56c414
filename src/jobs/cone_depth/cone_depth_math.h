// scenejobs Cone depth range job: the arithmetic of a volume's depth interval, written once over
// the lane type T, float for the per-element step and simd::Float4 for the lanes.
//
// Every operation is one IEEE single-precision operation in the order written here, so both
// lane types give the same bits for the same volume. The two places where the lanes need
// another form of the same result, nearerOfApexAndRim/fartherOfApexAndRim and clampedAtZero,
// are overloads with their reason beside them.
#pragma once
#include <stdint.h>

#include "jobs/cone_depth/cone_depth_job.h"
#include "math/build_config.h"
#include "math/simd.h"
#include "math/trig/trig.h"
#include "math/vector.h"

namespace sj {
namespace cone {

using simd::Float4;
using simd::Mask4;

constexpr float radiansPerDegree = 0.017453292f;  // nearest float to pi / 180
constexpr float quarterTurn = 1.5707964f;         // nearest float to pi / 2
static_assert(bitsOf(radiansPerDegree) == 0x3C8EFA35u, "pi / 180 bits");
static_assert(bitsOf(quarterTurn) == 0x3FC90FDBu, "pi / 2 bits");

// The lane type's operations where float and Float4 spell them differently.
inline float select(bool condition, float ifTrue, float ifFalse) { return condition ? ifTrue : ifFalse; }
using simd::select;
using simd::squareRoot;
using sj::squareRoot;

// Where a record keeps its cone axis and its position (sphere centre, cone apex).
constexpr size_t axisAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c2);
constexpr size_t positionAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c3);

template <typename T>
struct Point {
  T x, y, z;
};

template <typename T>
struct Interval {
  T lo, hi;
};

// A view matrix: entry(i, k) is component k of column i, in every lane.
template <typename T>
struct ViewMatrix;

// The step's: x, y and z of each column as floats.
template <>
struct ViewMatrix<float> {
  float entries[4][3];
  float entry(int i, int k) const { return entries[i][k]; }
};

// The lanes': the four columns as they are, whose entries a multiply by a lane takes on Arm
// with no copy, so that four vectors rather than twelve are kept around the sine and cosine
// calls.
template <>
struct ViewMatrix<Float4> {
  Float4 columns[4];
  Float4 entry(int i, int k) const { return simd::broadcast(columns[i][k]); }
};

// Component k of the point q (w = 1) under m: c3 + ((c0 q.x + c1 q.y) + c2 q.z).
template <typename T>
inline T viewComponent(const ViewMatrix<T>& m, int k, const Point<T>& q) {
  return m.entry(3, k) + ((m.entry(0, k) * q.x + m.entry(1, k) * q.y) + m.entry(2, k) * q.z);
}

// A view looks down its negative z axis.
template <typename T>
inline T depthOf(const ViewMatrix<T>& m, const Point<T>& q) {
  return -viewComponent(m, 2, q);
}

// The interval of a sphere of radius `range` about a centre at depth `centreDepth`; for a cone,
// that of the cap's sphere about its apex.
template <typename T>
inline Interval<T> sphereInterval(T centreDepth, T range) {
  return Interval<T>{centreDepth - range, centreDepth + range};
}

// What a record of no volume gives before the clamp.
template <typename T>
inline Interval<T> emptyInterval() {
  return Interval<T>{everyLane<T>(largestFloat), everyLane<T>(-largestFloat)};
}

// Half the full opening angle in degrees, in radians.
template <typename T>
inline T halfAngle(T angle) {
  return (angle * everyLane<T>(radiansPerDegree)) * everyLane<T>(0.5f);
}

// The argument whose sine divides the base radius: rounded before the sine is taken.
template <typename T>
inline T complementOf(T half) {
  return everyLane<T>(quarterTurn) - half;
}

// sin(half), cos(half) and sin(quarterTurn - half), each correctly rounded.
template <typename T>
struct HalfAngleTrig {
  T sine, cosine, complementSine;
};

// The step's: the three in one two-lane evaluation, the same bits as sine and cosine.
inline HalfAngleTrig<float> halfAngleTrig(float half) {
  HalfAngleTrig<float> trig;
  sineCosineAndSine(half, complementOf(half), &trig.sine, &trig.cosine, &trig.complementSine);
  return trig;
}

// minNum(apexDepth, rimDepth), taken only where the lower bound's test holds. That test shows
// axisDepth = baseDepth - apexDepth to be a number, so apexDepth is one too, and the lanes'
// one-instruction form with the known number second gives minNum's bits. The step keeps the
// plain minNum.
inline float nearerOfApexAndRim(float apexDepth, float rimDepth) { return minNum(apexDepth, rimDepth); }
inline Float4 nearerOfApexAndRim(Float4 apexDepth, Float4 rimDepth) {
  return simd::minNumWithNumber(rimDepth, apexDepth);
}

// maxNum(apexDepth, rimDepth), the same way, where the upper bound's test holds.
inline float fartherOfApexAndRim(float apexDepth, float rimDepth) { return maxNum(apexDepth, rimDepth); }
inline Float4 fartherOfApexAndRim(Float4 apexDepth, Float4 rimDepth) {
  return simd::maxNumWithNumber(rimDepth, apexDepth);
}

// The depth interval of the cone with its apex at `apex` (depth apexDepth), unit axis `axis`,
// apex-to-rim distance `range` and the trig of half its opening angle, capped by the sphere
// about its apex whose interval is `sphere`. With h = range cos(half), the base centre
// B = apex + axis h at depth baseDepth, the base radius r = h tan(half), and the axis in view
// space D = view(B) - view(apex), whose depth component is dz = baseDepth - apexDepth:
//   e  = r sqrt(1 - dz^2 / |D|^2)                    half extent of the base circle along depth
//   lo = cos(half) h > -dz ? minNum(apexDepth, baseDepth - e) : sphere.lo
//   hi = dz < cos(half) h  ? maxNum(apexDepth, baseDepth + e) : sphere.hi.
// While the direction toward (away from) the viewer lies outside the cone, the bound is the
// nearer (farther) of the apex and the base rim; inside it the cap reaches as far as the
// sphere. A NaN makes a test false and so selects the sphere bound.
template <typename T>
[[gnu::always_inline]] inline Interval<T> coneInterval(const ViewMatrix<T>& m, const Point<T>& apex,
                                                       const Point<T>& axis, T range, T apexDepth,
                                                       const Interval<T>& sphere, const HalfAngleTrig<T>& trig) {
  const T axisLength = range * trig.cosine;  // apex to base centre
  const Point<T> base{apex.x + axis.x * axisLength, apex.y + axis.y * axisLength, apex.z + axis.z * axisLength};
  const T baseX = viewComponent(m, 0, base);
  const T baseY = viewComponent(m, 1, base);
  const T baseDepth = depthOf(m, base);
  // h tan(half), with the sine of the complement as the divisor.
  const T baseRadius = (trig.sine * axisLength) / trig.complementSine;
  const T axisX = baseX - viewComponent(m, 0, apex);
  const T axisY = baseY - viewComponent(m, 1, apex);
  const T axisDepth = baseDepth - apexDepth;
  const T axisLengthSquared = axisDepth * axisDepth + (axisX * axisX + axisY * axisY);
  const T depthCosineSquared = (axisDepth * axisDepth) / axisLengthSquared;  // of the axis against depth
  const T rimHalfExtent = baseRadius * squareRoot(everyLane<T>(1.0f) - depthCosineSquared);
  // The axis has length h: axisDepth reaches this when the view direction lies on the cone's
  // surface.
  const T surfaceAxisDepth = trig.cosine * axisLength;
  return Interval<T>{
      select(surfaceAxisDepth > -axisDepth, nearerOfApexAndRim(apexDepth, baseDepth - rimHalfExtent), sphere.lo),
      select(axisDepth < surfaceAxisDepth, fartherOfApexAndRim(apexDepth, baseDepth + rimHalfExtent), sphere.hi)};
}

// A choice among three intervals whose two conditions never hold together. For one volume:
// first() if isFirst holds, else second() if isSecond holds, else otherwise(); branches, so that
// only the chosen interval's arithmetic runs.
template <typename First, typename Second, typename Otherwise>
[[gnu::always_inline]] inline Interval<float> firstThatHolds(bool isFirst, First first, bool isSecond, Second second,
                                                             Otherwise otherwise) {
  Interval<float> interval = otherwise();
  if (isFirst) {
    interval = first();
  } else if (isSecond) {
    interval = second();
  }
  return interval;
}

// The lanes': first()'s where isFirst holds, second()'s where isSecond holds, otherwise()'s in
// the others. second() runs only when some lane needs it, and before the others, so that what
// they make is not kept across second()'s calls; the test is marked unlikely so that the spills
// for those calls stay on its path. Each path makes its own otherwise(), so that its constants
// fold into the choices there.
template <typename First, typename Second, typename Otherwise>
[[gnu::always_inline]] inline Interval<Float4> firstThatHolds(Mask4 isFirst, First first, Mask4 isSecond,
                                                              Second second, Otherwise otherwise) {
  const auto chosen = [](Mask4 condition, const Interval<Float4>& ifSet, const Interval<Float4>& ifClear)
                          __attribute__((always_inline)) {
                            return Interval<Float4>{select(condition, ifSet.lo, ifClear.lo),
                                                    select(condition, ifSet.hi, ifClear.hi)};
                          };
  const auto firstOrOtherwise = [&]() __attribute__((always_inline)) {
    const Interval<Float4> fromFirst = first();
    return chosen(isFirst, fromFirst, otherwise());
  };
  if (__builtin_expect(simd::anyLane(isSecond), 0)) {
    const Interval<Float4> fromSecond = second();
    return chosen(isSecond, fromSecond, firstOrOtherwise());
  }
  return firstOrOtherwise();
}

// The kind rule, for one volume or a lane each: a sphere's record gives sphere(), a cone's
// cone(), any other kind no volume. Each part goes through finish before the choice: the lanes
// clamp there, the step clamps the pair it is given.
template <typename Mask, typename Sphere, typename Cone, typename Finish>
[[gnu::always_inline]] inline auto intervalOfKind(Mask isSphere, Mask isCone, Sphere sphere, Cone cone,
                                                  Finish finish) {
  using T = decltype(sphere().lo);
  return firstThatHolds(
      isSphere, [&]() __attribute__((always_inline)) { return finish(sphere()); }, isCone,
      [&]() __attribute__((always_inline)) { return finish(cone()); },
      [&]() __attribute__((always_inline)) { return finish(emptyInterval<T>()); });
}

// Both bounds clamped at +0. Each bound comes from arithmetic or is a constant, so it is no
// signalling NaN, and maxNum against the number +0 is one instruction on Arm: the step clamps
// its pair in two lanes at once. The per-element reference build keeps the plain maxNum.
inline Vec2 clampedAtZero(const Interval<float>& interval) {
  if constexpr (fastPathsBuilt) {
    const Float4 clamped =
        simd::maxNumWithNumber(simd::lanes(interval.lo, interval.hi, 0.0f, 0.0f), simd::broadcast(0.0f));
    Vec2 out;
    __builtin_memcpy(&out, &clamped, sizeof out);
    return out;
  }
  return Vec2{maxNum(interval.lo, 0.0f), maxNum(interval.hi, 0.0f)};
}

inline Interval<Float4> clampedAtZero(const Interval<Float4>& interval) {
  return Interval<Float4>{simd::maxNumWithNumber(interval.lo, simd::broadcast(0.0f)),
                          simd::maxNumWithNumber(interval.hi, simd::broadcast(0.0f))};
}

}  // namespace cone
}  // namespace sj
