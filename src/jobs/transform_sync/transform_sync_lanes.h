// scenejobs Transform sync job: the fast path, the item's arithmetic on four lanes, a column at a
// time, with the formulas of transform_sync_math.h.
//
// Each lane performs the per-element form's operations on its component, each rounded on its
// own; where the operand order differs (a * b for b * a, a + b for b + a), the bits are the same
// for every operand that is not a NaN, and so are the NaNs that operations make from numbers (the
// target's one default NaN). Only where a NaN of an input meets another NaN could the order
// choose between payloads, and compilers do not keep it. So either the inputs are shown to hold
// no NaN, or the result is: a NaN operand makes every result it reaches a NaN, so a result that
// holds none saw none. Where the test fails, the per-element form's out-of-line functions make
// the result again from the same inputs, with the very instructions of the reference.
#pragma once
#include <stddef.h>

#include "binding/record.h"
#include "jobs/transform_sync/transform_sync_math.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace transformsync {

struct LaneForm {
  struct Matrix {
    simd::Float4 c0, c1, c2, c3;
  };

  static Matrix load(const void* element) {
    const char* bytes = static_cast<const char*>(element);
    return Matrix{simd::load(bytes + offsetof(Mat4, c0)), simd::load(bytes + offsetof(Mat4, c1)),
                  simd::load(bytes + offsetof(Mat4, c2)), simd::load(bytes + offsetof(Mat4, c3))};
  }
  static Matrix fromMat4(const Mat4& m) { return load(&m); }
  static Mat4 toMat4(const Matrix& m) {
    Mat4 out;
    store(reinterpret_cast<char*>(&out), m);
    return out;
  }

  static void storeColumns(char* element, simd::Float4 c0, simd::Float4 c1, simd::Float4 c2, simd::Float4 c3) {
    simd::store(element + offsetof(Mat4, c0), c0);
    simd::store(element + offsetof(Mat4, c1), c1);
    simd::store(element + offsetof(Mat4, c2), c2);
    simd::store(element + offsetof(Mat4, c3), c3);
  }
  static void store(char* element, const Matrix& m) { storeColumns(element, m.c0, m.c1, m.c2, m.c3); }
  static void storeSwapped(char* element, const Matrix& m) { storeColumns(element, m.c0, m.c2, m.c1, m.c3); }

  // Whether an entry may be a NaN: the sum of the columns is one if any entry is (and also
  // where infinities of opposite signs meet, which only sends a good matrix the per-element way).
  static bool mayHoldNaN(const Matrix& m) { return simd::anyNaN((m.c0 + m.c1) + (m.c2 + m.c3)); }

  // A cached Quat on four lanes. A Vec3 is compared float by float, as the per-element form
  // does: the getter's three floats, each read on its own, would cost more to put in lanes than
  // the lanes save.
  struct CachedQuat {
    simd::Float4 lanes;
  };
  static CachedQuat cached(const Quat& q) { return CachedQuat{simd::load(&q)}; }
  static Vec3 cached(const Vec3& v) { return v; }

  // Whether squaredDifference(stored, live) > threshold. Only the comparison comes out, and
  // whether a NaN arises does not depend on the operand order, so no input is tested.
  static bool differenceExceeds(CachedQuat stored, CachedQuat live, float threshold) {
    return pairedSum(differenceSquared(stored.lanes, live.lanes)) > threshold;
  }
  static bool differenceExceeds(const Vec3& stored, const Vec3& live, float threshold) {
    return squaredDifference(stored, live) > threshold;
  }

  static simd::Float4 transformColumn(const Matrix& a, simd::Float4 b) {
    using simd::broadcast;
    return columnImage(a.c0, a.c1, a.c2, a.c3, broadcast(b[0]), broadcast(b[1]), broadcast(b[2]), broadcast(b[3]));
  }
  static Matrix lanesProduct(const Matrix& a, const Matrix& b) {
    return Matrix{transformColumn(a, b.c0), transformColumn(a, b.c1), transformColumn(a, b.c2), transformColumn(a, b.c3)};
  }

  // The product is tested afterwards: sixteen inputs per matrix against sixteen results.
  static Matrix product(const Matrix& a, const Matrix& b) {
    const Matrix m = lanesProduct(a, b);
    if (!mayHoldNaN(m)) return m;
    return fromMat4(transformsync::product(toMat4(a), toMat4(b)));
  }

  // staticRotation s as the per-element form takes it, and the lane orders of its components
  // that the Hamilton product's terms take, made once per call.
  struct StaticRotation {
    Quat quat;
    simd::Float4 xyzw, zxyy, wwwx, yzxz;
  };
  static StaticRotation prepare(const Quat& rotation) {
    using simd::shuffle;
    const simd::Float4 s = simd::load(&rotation);
    return StaticRotation{rotation, s, shuffle<2, 0, 1, 1>(s, s), shuffle<3, 3, 3, 0>(s, s), shuffle<1, 2, 0, 2>(s, s)};
  }

  // As hamilton, lane k the line of component k. Lane 3 takes a - b by a shuffle, not by a
  // negated constant: -(u + v) and (-u) + (-v) differ where u + v is an exact zero.
  static simd::Float4 hamiltonProduct(simd::Float4 r, const StaticRotation& s) {
    using simd::shuffle;
    const HamiltonTerms<simd::Float4> t = hamiltonTerms(simd::broadcast(r[3]), s.xyzw, shuffle<1, 2, 0, 1>(r, r), s.zxyy,
                                                        shuffle<0, 1, 2, 0>(r, r), s.wwwx, shuffle<2, 0, 1, 2>(r, r), s.yzxz);
    return shuffle<0, 1, 2, 7>(t.a + t.b, t.a - t.b) - t.c;
  }

  // As rotationMatrix, from q = (x, y, z, w) and q2 = q + q: the lanes of the squares and of two
  // products u and v hold one entry's terms each; columns 0 to 2 then take their entries lane by
  // lane.
  static Matrix lanesRotation(simd::Float4 r, const StaticRotation& s, simd::Float4 translation) {
    using simd::broadcast;
    using simd::shuffle;
    const simd::Float4 q = hamiltonProduct(r, s);
    const simd::Float4 q2 = q + q;
    const simd::Float4 squares = q * q2;  // x x2, y y2, z z2
    simd::Float4 next = shuffle<1, 2, 3, 0>(squares, squares);
    next[2] = squares[0];
    simd::Float4 u = q * broadcast(q2[2]);  // x z2, y z2, -, x y2
    u[3] = q[0] * q2[1];
    const simd::Float4 wq2 = q2 * broadcast(q[3]);
    const simd::Float4 v = shuffle<1, 0, 3, 2>(wq2, wq2);  // w y2, w x2, -, w z2
    // Lane 0: c2.z; c2.x, c0.z. Lane 1: c0.x; c1.z, c2.y. Lane 2: c1.y. Lane 3: c0.y, c1.x.
    const RotationEntries<simd::Float4> e = rotationEntries(squares, next, u, v);
    // Each column: two of its entries by one shuffle, the third put in, and w an exact zero.
    Matrix m{shuffle<2, 3, 4, 5>(e.sum, e.difference), shuffle<3, 4, 5, 6>(e.difference, e.sum),
             shuffle<0, 2, 4, 6>(e.sum, e.diagonal), translation};
    m.c0[0] = e.diagonal[1], m.c1[1] = e.diagonal[2], m.c2[1] = e.difference[1];
    m.c0[3] = 0.0f, m.c1[3] = 0.0f, m.c2[3] = 0.0f;
    return m;
  }

  // The per-element form's item, out of line and off the hot path, from the lanes of r and t.
  [[gnu::noinline, gnu::cold]] static Matrix perElementFromRotation(simd::Float4 r, const Quat& s, simd::Float4 t) {
    return fromMat4(itemFromRotation(Quat{r[0], r[1], r[2], r[3]}, s, Vec3{t[0], t[1], t[2]}));
  }

  // The item from a rotation r (x, y, z, w) and translation t. Here the inputs are tested, as
  // fewer numbers than the result (staticRotation, the library's own constant, holds no NaN).
  using Rotation = simd::Float4;
  static Matrix fromRotation(Rotation r, const StaticRotation& s, const Vec3& t) {
    const simd::Float4 translation = simd::lanes(t.x, t.y, t.z, 1.0f);
    if (!simd::anyNaN(r + translation)) return lanesRotation(r, s, translation);
    return perElementFromRotation(r, s.quat, translation);
  }

  // As boxSphere, all four components of each corner at once.
  static simd::Float4 lanesSphere(const Matrix& w) {
    const BoxCorners<simd::Float4> corners = boxCorners(w.c0, w.c1, w.c2, w.c3);
    const float radius = sphereRadius(pairedSum(corners.difference * corners.difference));
    return simd::shuffle<0, 1, 2, 4>(corners.centre, simd::broadcast(radius));
  }

  // The world box and its sphere. Every entry of the world matrix enters the radius, so a
  // radius that is a number shows that no NaN met either computation.
  struct BoxWorld {
    Matrix matrix;
    simd::Float4 sphere;
  };
  static BoxWorld boxWorld(const Matrix& item, const Matrix& boxLocal) {
    const Matrix w = lanesProduct(item, boxLocal);
    const simd::Float4 sphere = lanesSphere(w);
    if (sphere[3] == sphere[3]) return BoxWorld{w, sphere};
    const Mat4 perElement = transformsync::product(toMat4(item), toMat4(boxLocal));
    const SphereRecord perElementSphere = boxSphere(perElement);
    return BoxWorld{fromMat4(perElement), simd::load(&perElementSphere)};
  }
  static void storeSphere(char* element, simd::Float4 sphere) { simd::store(element, sphere); }
};

}  // namespace transformsync
}  // namespace sj
