// scenejobs Transform sync job: the item's matrix arithmetic on four lanes, a column at a time.
//
// Each lane performs the plain form's operations on its component, in the same order and
// grouping, each rounded on its own. Numbers then come out the same bits whatever order the
// compiler gives the two operands of an operation, and so do NaNs that an operation makes (the
// target's one default NaN). Only where two NaNs of different payloads meet could the operand
// order choose between them, and compilers do not keep it. So the four-lane form runs only on
// inputs that hold no NaN (a matrix or rotation from the host, or a result made from such
// inputs: clean); any other input goes to the plain form's out-of-line functions, the very
// instructions of the reference.
#pragma once
#include <stddef.h>

#include "jobs/transform_sync/transform_sync_math.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace transformsync {

// Whether no lane of the four holds a NaN: x == x fails only for a NaN.
inline bool noNaN(simd::Float4 a, simd::Float4 b, simd::Float4 c, simd::Float4 d) {
  return simd::allLanes((a == a) & (b == b) & (c == c) & (d == d));
}

struct FourLaneMath {
  struct Matrix {
    simd::Float4 c0, c1, c2, c3;
    bool clean;  // no NaN of an input in it: every NaN it holds is the default one
  };

  static Matrix load(const void* element) {
    const char* bytes = static_cast<const char*>(element);
    const simd::Float4 c0 = simd::load(bytes + offsetof(Mat4, c0)), c1 = simd::load(bytes + offsetof(Mat4, c1)),
                       c2 = simd::load(bytes + offsetof(Mat4, c2)), c3 = simd::load(bytes + offsetof(Mat4, c3));
    return Matrix{c0, c1, c2, c3, noNaN(c0, c1, c2, c3)};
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

  // ((A.c0 b.x + A.c1 b.y) + A.c2 b.z) + A.c3 b.w, as transformColumn.
  static simd::Float4 transformColumn(const Matrix& a, simd::Float4 b) {
    using simd::broadcast;
    return ((a.c0 * broadcast(b[0]) + a.c1 * broadcast(b[1])) + a.c2 * broadcast(b[2])) + a.c3 * broadcast(b[3]);
  }
  static Matrix fourLaneProduct(const Matrix& a, const Matrix& b) {
    return Matrix{transformColumn(a, b.c0), transformColumn(a, b.c1), transformColumn(a, b.c2), transformColumn(a, b.c3),
                  true};
  }

  static Matrix product(const Matrix& a, const Matrix& b) {
    if (a.clean && b.clean) return fourLaneProduct(a, b);
    Matrix m = fromMat4(transformsync::product(toMat4(a), toMat4(b)));
    m.clean = false;
    return m;
  }

  // staticRotation s and the lane orders of it that the Hamilton product's terms take, made
  // once per call.
  struct StaticRotation {
    simd::Float4 s, zxyy, wwwx, yzxz;
  };
  static StaticRotation prepare(const Quat& rotation) {
    using simd::shuffle;
    const simd::Float4 s = simd::load(&rotation);
    return StaticRotation{s, shuffle<2, 0, 1, 1>(s, s), shuffle<3, 3, 3, 0>(s, s), shuffle<1, 2, 0, 2>(s, s)};
  }

  // As hamilton: lanes 0 to 2 are (a + b) - c and lane 3 is (a - b) - c, with a, b and c the
  // three terms of each component's line.
  static simd::Float4 hamiltonProduct(simd::Float4 r, const StaticRotation& s) {
    using simd::shuffle;
    const simd::Float4 a = simd::broadcast(r[3]) * s.s;
    const simd::Float4 b = shuffle<1, 2, 0, 1>(r, r) * s.zxyy + shuffle<0, 1, 2, 0>(r, r) * s.wwwx;
    const simd::Float4 c = shuffle<2, 0, 1, 2>(r, r) * s.yzxz;
    return shuffle<0, 1, 2, 7>(a + b, a - b) - c;
  }

  // As rotationMatrix: the diagonal 1 - (d1 + d2), the other entries p + w and p - w, each
  // vector holding one kind of term for the three columns; w components exact zeros.
  static Matrix fourLaneRotation(const Quat& r, const StaticRotation& s, const Vec3& t) {
    using simd::shuffle;
    const simd::Float4 q = hamiltonProduct(simd::load(&r), s);
    const simd::Float4 q2 = q + q;  // x2, y2, z2
    const simd::Float4 squares = q * q2;  // x x2, y y2, z z2
    const simd::Float4 d1 = shuffle<1, 0, 0, 3>(squares, squares);  // y y2, x x2, x x2
    const simd::Float4 d2 = shuffle<2, 2, 1, 3>(squares, squares);  // z z2, z z2, y y2
    const simd::Float4 diagonal = simd::broadcast(1.0f) - (d1 + d2);
    const simd::Float4 p = shuffle<0, 0, 1, 3>(q, q) * shuffle<1, 2, 2, 3>(q2, q2);  // x y2, x z2, y z2
    // w z2, w y2, w x2; no lane broadcast, whose multiply would put w second.
    const simd::Float4 w = shuffle<3, 3, 3, 0>(q, q) * shuffle<2, 1, 0, 3>(q2, q2);
    const simd::Float4 sum = p + w, difference = p - w;
    Matrix m{simd::broadcast(0.0f), simd::broadcast(0.0f), simd::broadcast(0.0f), simd::lanes(t.x, t.y, t.z, 1.0f), true};
    m.c0[0] = diagonal[0], m.c0[1] = sum[0], m.c0[2] = difference[1];
    m.c1[0] = difference[0], m.c1[1] = diagonal[1], m.c1[2] = sum[2];
    m.c2[0] = sum[1], m.c2[1] = difference[2], m.c2[2] = diagonal[2];
    return m;
  }

  // The item from a rotation r and translation t; t is only copied, but a NaN in it is an input's.
  static Matrix fromRotation(const Quat& r, const StaticRotation& s, const Vec3& t) {
    const simd::Float4 rotation = simd::load(&r), translation = simd::lanes(t.x, t.y, t.z, 0.0f);
    if (noNaN(rotation, translation, translation, translation)) return fourLaneRotation(r, s, t);
    const Quat plainS{s.s[0], s.s[1], s.s[2], s.s[3]};
    Matrix m = fromMat4(itemFromRotation(r, plainS, t));
    m.clean = false;
    return m;
  }

  // As boxSphere: the two corners, their mean and half their distance, all four components.
  static SphereRecord fourLaneSphere(const Matrix& w) {
    using simd::broadcast;
    const simd::Float4 half = broadcast(0.5f), minusHalf = broadcast(-0.5f);
    const simd::Float4 a = w.c3 + ((w.c0 * minusHalf - w.c1 * half) - w.c2 * half);
    const simd::Float4 b = w.c3 + ((w.c0 * half + w.c1 * half) + w.c2 * half);
    const simd::Float4 centre = (b + a) * half;
    const simd::Float4 d = b - a;
    const simd::Float4 squares = d * d;
    // Lane 0: x x + y y, lane 2: z z + w w.
    const simd::Float4 pairs = squares + simd::shuffle<1, 0, 3, 2>(squares, squares);
    const float radius = squareRoot(pairs[0] + pairs[2]) * 0.5f;
    const simd::Float4 record = simd::shuffle<0, 1, 2, 4>(centre, broadcast(radius));
    SphereRecord out;
    simd::store(&out, record);
    return out;
  }
  static SphereRecord sphere(const Matrix& w) { return w.clean ? fourLaneSphere(w) : boxSphere(toMat4(w)); }
};

}  // namespace transformsync
}  // namespace sj
