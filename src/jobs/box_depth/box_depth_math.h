// scenejobs Box depth range job: the arithmetic of a box's depth interval, one source for the
// per-element step (over float, one box) and the lanes (over simd::Float4, one box per lane,
// or for a lone box one axis per lane).
//
// A corner's depth is -(m3 + ((m0 x + m1 y) + m2 z)), each operation rounded on its own, with
// (m0, m1, m2, m3) the view matrix's z row and x, y, z the centre minus or plus the extent. The
// interval is (minNum, maxNum) of the eight depths, from (largest, -largest): a NaN depth is
// passed over, and a box whose every depth is NaN gets (largest, -largest).
//
// The bounds are taken over the view-space z before the negation, and negated at the end.
// Negation reverses the order, -0 and +0 included, so min(MAX, -s1, ..., -s8) is
// -max(-MAX, s1, ..., s8); that saves negating eight depths. minNum and maxNum over a set that
// starts with a number give the least or greatest number of the set, -0 below +0, whatever the
// order the set is taken in, and never a NaN; so every running bound is a number.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {

// The view-space z row of a view matrix: the z components of its four columns.
template <typename T>
struct DepthRowOf {
  T m0, m1, m2, m3;
};
using DepthRow = DepthRowOf<float>;

// The z row of the Mat4 at `view` (any alignment).
inline DepthRow depthRow(const char* view) {
  constexpr size_t z = offsetof(Vec4, z);
  return DepthRow{readField<float>(view, offsetof(Mat4, c0) + z), readField<float>(view, offsetof(Mat4, c1) + z),
                  readField<float>(view, offsetof(Mat4, c2) + z), readField<float>(view, offsetof(Mat4, c3) + z)};
}


// A box's least and greatest coordinate along an axis (or along each axis in its lanes).
template <typename T>
struct BoxSpan {
  T least, greatest;
};
template <typename T>
BoxSpan<T> boxSpan(T centre, T extent) {
  return BoxSpan<T>{centre - extent, centre + extent};
}

// The terms m0 x, m1 y and m2 z of a box at its least [0] and greatest [1] coordinate on each axis.
template <typename T>
struct BoxTerms {
  T x[2], y[2], z[2];
};
template <typename T>
BoxTerms<T> boxTerms(const DepthRowOf<T>& row, T cx, T cy, T cz, T ex, T ey, T ez) {
  const BoxSpan<T> x = boxSpan(cx, ex), y = boxSpan(cy, ey), z = boxSpan(cz, ez);
  return BoxTerms<T>{{row.m0 * x.least, row.m0 * x.greatest},
                     {row.m1 * y.least, row.m1 * y.greatest},
                     {row.m2 * z.least, row.m2 * z.greatest}};
}

// A corner's view-space z from its terms m0 x, m1 y and m2 z.
template <typename T>
T cornerViewZ(T m3, T xTerm, T yTerm, T zTerm) {
  return m3 + ((xTerm + yTerm) + zTerm);
}

// minNum and maxNum in the single-instruction forms, for the step's floats and for four lanes:
// right wherever the second operand is a number, as a running bound always is (see above).
inline float leastOf(float z, float bound) { return minNumWithNumber(z, bound); }
inline float greatestOf(float z, float bound) { return maxNumWithNumber(z, bound); }
inline simd::Float4 leastOf(simd::Float4 z, simd::Float4 bound) { return simd::minNumWithNumber(z, bound); }
inline simd::Float4 greatestOf(simd::Float4 z, simd::Float4 bound) { return simd::maxNumWithNumber(z, bound); }

// The least and greatest view-space z taken so far, from (largest, -largest).
template <typename T>
struct ViewZBounds {
  T least = everyLane<T>(largestFloat);
  T greatest = everyLane<T>(-largestFloat);

  void take(T z) {
    greatest = greatestOf(z, greatest);
    least = leastOf(z, least);
  }
  // The depth interval: depth is -z.
  T leastDepth() const { return -greatest; }
  T greatestDepth() const { return -least; }
};

// The depth interval (lo, hi) of the boxes with centre c and extents e under row, one box per
// lane of T, over the corners in the order of a three-bit count with x as the lowest bit.
template <typename T>
[[gnu::always_inline]] inline void boxDepthInterval(const DepthRowOf<T>& row, T cx, T cy, T cz, T ex, T ey, T ez,
                                                    T& lo, T& hi) {
  const BoxTerms<T> term = boxTerms(row, cx, cy, cz, ex, ey, ez);
  ViewZBounds<T> bounds;
  for (int corner = 0; corner < 8; ++corner)
    bounds.take(cornerViewZ(row.m3, term.x[corner & 1], term.y[(corner >> 1) & 1], term.z[corner >> 2]));
  lo = bounds.leastDepth();
  hi = bounds.greatestDepth();
}

// The least and greatest view-space z over the eight corners, taken as the z of the corner
// made of each axis's least term and of the one made of each axis's greatest: a rounded sum
// never decreases when an addend grows, in the order with -0 below +0 too (a sum is zero only
// when it is exactly zero), so those two corners hold the least and the greatest z. It equals
// the bounds of boxDepthInterval wherever both results are finite:
// - an infinite term (or m3) makes one of the two sums infinite or NaN, so there is none;
// - so each corner without a NaN term is a sum of numbers, and finite, since an overflow to
//   an infinity would be the least or greatest corner;
// - a NaN term is passed over by the per-axis minNum and maxNum as by the corners' bounds, and
//   where both terms of an axis are NaN, so is every corner and both results;
// - finite bounds lie inside the start (largest, -largest).
// Elsewhere the result means nothing and boxDepthInterval must be taken. Where the second
// operand of a per-axis minNum or maxNum is a NaN, the single-instruction forms give either
// the other term or a NaN, and so either the right result or boxDepthInterval.
template <typename T>
[[gnu::always_inline]] inline void extremeCornersViewZ(const DepthRowOf<T>& row, T cx, T cy, T cz, T ex, T ey, T ez,
                                                       T& leastZ, T& greatestZ) {
  const BoxTerms<T> term = boxTerms(row, cx, cy, cz, ex, ey, ez);
  leastZ = cornerViewZ(row.m3, leastOf(term.x[0], term.x[1]), leastOf(term.y[0], term.y[1]), leastOf(term.z[0], term.z[1]));
  greatestZ = cornerViewZ(row.m3, greatestOf(term.x[0], term.x[1]), greatestOf(term.y[0], term.y[1]),
                          greatestOf(term.z[0], term.z[1]));
}

}  // namespace sj
