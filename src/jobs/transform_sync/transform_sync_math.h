// scenejobs Transform sync job: the item's arithmetic, one source for both forms.
//
// Each formula is a template over the lane type L: with float it makes one entry (one component
// of a vector, one entry of a matrix), with simd::Float4 the four entries of a column or the four
// components of a quaternion at once. Every operation is rounded on its own, in the order written
// out. The per-element form below (Vec3, Quat, Mat4) is the reference; the four-lane form is in
// transform_sync_lanes.h.
#pragma once
#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace transformsync {

// --- Where the four-lane form differs. Each pair gives the same bits for every operand that is
// not a NaN, and the four-lane form passes on no value that a NaN reached (transform_sync_lanes.h).

// -0.5 c0. On four lanes the negation of the 0.5 c0 that the other corner needs anyway, so that no
// -0.5 constant is kept; only the sign of a NaN could differ.
inline float minusHalfOf(float c0, float /*halfC0*/) { return c0 * -0.5f; }
inline simd::Float4 minusHalfOf(simd::Float4 /*c0*/, simd::Float4 halfC0) { return -halfC0; }

// (v0 + v1) + (v2 + v3). On four lanes one pairwise addition (one instruction on Arm) makes both
// inner sums.
inline float pairedSum(float v0, float v1, float v2, float v3) { return (v0 + v1) + (v2 + v3); }
inline float pairedSum(simd::Float4 v) {
  const simd::Float4 pairs = simd::pairSums(v);
  return pairs[0] + pairs[1];
}

// (v0 + v1) + v2, on floats in both forms (the cached Vec3 compare).
inline float leftSum(float v0, float v1, float v2) { return (v0 + v1) + v2; }

// --- The formulas, on either lane type.

// The square of stored - live.
template <typename L>
L differenceSquared(L stored, L live) {
  const L d = stored - live;
  return d * d;
}

// One column of the product a b: ((a.c0 b.x + a.c1 b.y) + a.c2 b.z) + a.c3 b.w, zero entries
// included, so a non-finite entry spreads as the full product dictates. With float lanes a0 to a3
// are one row of a.
template <typename L>
L columnImage(L a0, L a1, L a2, L a3, L bx, L by, L bz, L bw) {
  return ((a0 * bx + a1 * by) + a2 * bz) + a3 * bw;
}

// The Hamilton product q = r s, each line grouped as given: q.x, q.y and q.z are (a + b) - c,
// q.w is (a - b) - c, where a = r.w s_k and b and c are the line's other products:
//   q.x: b = r.y s.z + r.x s.w, c = r.z s.y      q.y: b = r.z s.x + r.y s.w, c = r.x s.z
//   q.z: b = r.x s.y + r.z s.w, c = r.y s.x      q.w: b = r.y s.y + r.x s.x, c = r.z s.z
template <typename L>
struct HamiltonTerms {
  L a, b, c;
};
template <typename L>
HamiltonTerms<L> hamiltonTerms(L rw, L sk, L b1, L b2, L b3, L b4, L c1, L c2) {
  return HamiltonTerms<L>{rw * sk, b1 * b2 + b3 * b4, c1 * c2};
}

// The rotation matrix of an unnormalised quaternion (x, y, z, w), with x2 = x + x, y2 = y + y
// and z2 = z + z:
//   c0 = (1 - (y y2 + z z2), x y2 + w z2, x z2 - w y2)
//   c1 = (x y2 - w z2, 1 - (x x2 + z z2), y z2 + w x2)
//   c2 = (x z2 + w y2, y z2 - w x2, 1 - (x x2 + y y2))
// A diagonal entry is 1 - (d1 + d2), d1 and d2 two of the squares x x2, y y2 and z z2; the two
// entries mirrored across the diagonal are u + v and u - v, u a product of two of x, y and z, and
// v one of w.
template <typename L>
struct RotationEntries {
  L diagonal, sum, difference;
};
template <typename L>
RotationEntries<L> rotationEntries(L d1, L d2, L u, L v) {
  return RotationEntries<L>{everyLane<L>(1.0f) - (d1 + d2), u + v, u - v};
}

// The corners (-0.5, -0.5, -0.5) and (0.5, 0.5, 0.5) of the unit box under a matrix with columns
// c0 to c3, as points: A = c3 + ((-0.5 c0 - 0.5 c1) - 0.5 c2), B = c3 + ((0.5 c0 + 0.5 c1) + 0.5 c2).
// The sphere through them has the centre (B + A) 0.5 and the radius |B - A| 0.5.
template <typename L>
struct BoxCorners {
  L centre, difference;  // (B + A) 0.5 and B - A
};
template <typename L>
BoxCorners<L> boxCorners(L c0, L c1, L c2, L c3) {
  const L half = everyLane<L>(0.5f);
  const L h0 = c0 * half, h1 = c1 * half, h2 = c2 * half;
  const L a = c3 + ((minusHalfOf(c0, h0) - h1) - h2);
  const L b = c3 + ((h0 + h1) + h2);
  return BoxCorners<L>{(b + a) * half, b - a};
}

// The radius from (D.x D.x + D.y D.y) + (D.z D.z + D.w D.w), D = B - A: the w difference is
// included (it is 0 when the w entries of c0 to c2 are).
inline float sphereRadius(float squaredLength) { return squareRoot(squaredLength) * 0.5f; }

// --- The per-element form.

inline float squaredDifference(const Vec3& stored, const Vec3& live) {
  return leftSum(differenceSquared(stored.x, live.x), differenceSquared(stored.y, live.y),
                 differenceSquared(stored.z, live.z));
}

inline float squaredDifference(const Quat& stored, const Quat& live) {
  return pairedSum(differenceSquared(stored.x, live.x), differenceSquared(stored.y, live.y),
                   differenceSquared(stored.z, live.z), differenceSquared(stored.w, live.w));
}

inline Vec4 transformColumn(const Mat4& a, const Vec4& b) {
  return Vec4{columnImage(a.c0.x, a.c1.x, a.c2.x, a.c3.x, b.x, b.y, b.z, b.w),
              columnImage(a.c0.y, a.c1.y, a.c2.y, a.c3.y, b.x, b.y, b.z, b.w),
              columnImage(a.c0.z, a.c1.z, a.c2.z, a.c3.z, b.x, b.y, b.z, b.w),
              columnImage(a.c0.w, a.c1.w, a.c2.w, a.c3.w, b.x, b.y, b.z, b.w)};
}

// The three operations of a rebuild are out of line, so that every caller runs the same
// instructions: which NaN an operation yields when two of them meet depends on the operand
// order, which compilers choose anew in each place they inline a function, and the four-lane
// form hands the reference's inputs here to get the reference's bits.
[[gnu::noinline]] inline Mat4 product(const Mat4& a, const Mat4& b) {
  return Mat4{transformColumn(a, b.c0), transformColumn(a, b.c1), transformColumn(a, b.c2), transformColumn(a, b.c3)};
}

inline Quat hamilton(const Quat& r, const Quat& s) {
  const HamiltonTerms<float> x = hamiltonTerms(r.w, s.x, r.y, s.z, r.x, s.w, r.z, s.y);
  const HamiltonTerms<float> y = hamiltonTerms(r.w, s.y, r.z, s.x, r.y, s.w, r.x, s.z);
  const HamiltonTerms<float> z = hamiltonTerms(r.w, s.z, r.x, s.y, r.z, s.w, r.y, s.x);
  const HamiltonTerms<float> w = hamiltonTerms(r.w, s.w, r.y, s.y, r.x, s.x, r.z, s.z);
  return Quat{(x.a + x.b) - x.c, (y.a + y.b) - y.c, (z.a + z.b) - z.c, (w.a - w.b) - w.c};
}

// Columns 0 to 2 the rotation matrix of q with w = 0, column 3 the translation t.
inline Mat4 rotationMatrix(const Quat& q, const Vec3& t) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float x2 = x + x, y2 = y + y, z2 = z + z;
  const RotationEntries<float> e0 = rotationEntries(y * y2, z * z2, x * y2, w * z2);  // c0.x; c0.y, c1.x
  const RotationEntries<float> e1 = rotationEntries(x * x2, z * z2, y * z2, w * x2);  // c1.y; c1.z, c2.y
  const RotationEntries<float> e2 = rotationEntries(x * x2, y * y2, x * z2, w * y2);  // c2.z; c2.x, c0.z
  return Mat4{Vec4{e0.diagonal, e0.sum, e2.difference, 0.0f}, Vec4{e0.difference, e1.diagonal, e1.sum, 0.0f},
              Vec4{e2.sum, e1.difference, e2.diagonal, 0.0f}, Vec4{t.x, t.y, t.z, 1.0f}};
}

[[gnu::noinline]] inline SphereRecord boxSphere(const Mat4& w) {
  const BoxCorners<float> x = boxCorners(w.c0.x, w.c1.x, w.c2.x, w.c3.x);
  const BoxCorners<float> y = boxCorners(w.c0.y, w.c1.y, w.c2.y, w.c3.y);
  const BoxCorners<float> z = boxCorners(w.c0.z, w.c1.z, w.c2.z, w.c3.z);
  const BoxCorners<float> h = boxCorners(w.c0.w, w.c1.w, w.c2.w, w.c3.w);
  const float radius = sphereRadius(pairedSum(x.difference * x.difference, y.difference * y.difference,
                                              z.difference * z.difference, h.difference * h.difference));
  return SphereRecord{x.centre, y.centre, z.centre, radius};
}

// The item matrix from rotation r, applied after s, and translation t.
[[gnu::noinline]] inline Mat4 itemFromRotation(const Quat& r, const Quat& s, const Vec3& t) {
  return rotationMatrix(hamilton(r, s), t);
}

}  // namespace transformsync
}  // namespace sj
