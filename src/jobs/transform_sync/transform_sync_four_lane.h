// scenejobs Transform sync job: the item's matrix arithmetic on four lanes, a column at a time.
//
// Each lane performs the plain form's operations on its component, each rounded on its own;
// where the operand order differs from the plain form's (a * b for b * a, a + b for b + a),
// the bits are the same for every operand that is not a NaN, and so are the NaNs that
// operations make from numbers (the target's one default NaN). Only where a NaN of an input
// meets another NaN could the order choose between payloads, and compilers do not keep it.
// So either the inputs are shown to hold no NaN, or the result is: a NaN operand makes every
// result it reaches a NaN, so a result that holds none saw none. Where the test fails, the
// plain form's out-of-line functions make the result again from the same inputs, with the very
// instructions of the reference.
#pragma once
#include <stddef.h>

#include "jobs/transform_sync/transform_sync_math.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {
namespace transformsync {

struct FourLaneMath {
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
  // where infinities of opposite signs meet, which only sends a good matrix the plain way).
  static bool mayHoldNaN(const Matrix& m) { return simd::anyNaN((m.c0 + m.c1) + (m.c2 + m.c3)); }

  // A cached Vec3 or Quat on four lanes; a Vec3's lane 3 is zero and never used.
  template <typename T>
  struct Cached {
    simd::Float4 lanes;
  };
  template <typename T>
  static Cached<T> loadCached(const char* element) {
    if constexpr (sizeof(T) == sizeof(simd::Float4)) return Cached<T>{simd::load(element)};
    return Cached<T>{simd::lanes(readField<float>(element, 0), readField<float>(element, 4), readField<float>(element, 8),
                                 0.0f)};
  }

  // Whether squaredDifference(stored, live) > threshold, the differences on four lanes. Only
  // the comparison comes out, and whether a NaN arises does not depend on the operand order.
  static bool differenceExceeds(Cached<Quat> stored, Cached<Quat> live, float threshold) {
    const simd::Float4 d = stored.lanes - live.lanes;
    const simd::Float4 pairs = simd::pairSums(d * d);  // dx dx + dy dy, dz dz + dw dw
    return pairs[0] + pairs[1] > threshold;
  }
  static bool differenceExceeds(Cached<Vec3> stored, Cached<Vec3> live, float threshold) {
    const simd::Float4 d = stored.lanes - live.lanes;
    const simd::Float4 squares = d * d;
    // (dx dx + dy dy) + dz dz. The first sum is hidden from the compiler, which would otherwise
    // add on four lanes and keep the whole vector on the stack across the getter calls.
    return opaque(simd::pairSums(squares)[0]) + squares[2] > threshold;
  }

  // ((A.c0 b.x + A.c1 b.y) + A.c2 b.z) + A.c3 b.w, as transformColumn.
  static simd::Float4 transformColumn(const Matrix& a, simd::Float4 b) {
    using simd::broadcast;
    return ((a.c0 * broadcast(b[0]) + a.c1 * broadcast(b[1])) + a.c2 * broadcast(b[2])) + a.c3 * broadcast(b[3]);
  }
  static Matrix fourLaneProduct(const Matrix& a, const Matrix& b) {
    return Matrix{transformColumn(a, b.c0), transformColumn(a, b.c1), transformColumn(a, b.c2), transformColumn(a, b.c3)};
  }

  static Matrix product(const Matrix& a, const Matrix& b) {
    const Matrix m = fourLaneProduct(a, b);
    if (!mayHoldNaN(m)) return m;
    return fromMat4(transformsync::product(toMat4(a), toMat4(b)));
  }

  // staticRotation s and the lane orders of it that the Hamilton product's terms take, made
  // once per call.
  struct StaticRotation {
    Quat plain;
    simd::Float4 s, zxyy, wwwx, yzxz;
  };
  static StaticRotation prepare(const Quat& rotation) {
    using simd::shuffle;
    const simd::Float4 s = simd::load(&rotation);
    return StaticRotation{rotation, s, shuffle<2, 0, 1, 1>(s, s), shuffle<3, 3, 3, 0>(s, s), shuffle<1, 2, 0, 2>(s, s)};
  }

  // As hamilton: lanes 0 to 2 are (a + b) - c and lane 3 is (a - b) - c, with a, b and c the
  // three terms of each component's line. (The sign of b cannot go into the constants: -(u + v)
  // and (-u) + (-v) differ where u + v is an exact zero.)
  static simd::Float4 hamiltonProduct(simd::Float4 r, const StaticRotation& s) {
    using simd::shuffle;
    const simd::Float4 a = simd::broadcast(r[3]) * s.s;
    const simd::Float4 b = shuffle<1, 2, 0, 1>(r, r) * s.zxyy + shuffle<0, 1, 2, 0>(r, r) * s.wwwx;
    const simd::Float4 c = shuffle<2, 0, 1, 2>(r, r) * s.yzxz;
    return shuffle<0, 1, 2, 7>(a + b, a - b) - c;
  }

  // As rotationMatrix, from q = (x, y, z, w) and q2 = q + q: the squares give the diagonal
  // entries 1 - (d1 + d2), and two vectors u and v the other entries u + v and u - v, each
  // lane one pair of terms; columns 0 to 2 then take their entries lane by lane.
  static Matrix fourLaneRotation(simd::Float4 r, const StaticRotation& s, simd::Float4 translation) {
    using simd::broadcast;
    using simd::shuffle;
    const simd::Float4 q = hamiltonProduct(r, s);
    const simd::Float4 q2 = q + q;
    const simd::Float4 squares = q * q2;  // x x2, y y2, z z2
    simd::Float4 next = shuffle<1, 2, 3, 0>(squares, squares);
    next[2] = squares[0];
    const simd::Float4 diagonal = broadcast(1.0f) - (squares + next);  // for c2, c0, c1
    simd::Float4 u = q * broadcast(q2[2]);  // x z2, y z2, -, x y2
    u[3] = q[0] * q2[1];
    const simd::Float4 wq2 = q2 * broadcast(q[3]);
    const simd::Float4 v = shuffle<1, 0, 3, 2>(wq2, wq2);  // w y2, w x2, -, w z2
    const simd::Float4 sum = u + v, difference = u - v;
    // Each column: two of its entries by one shuffle, the third put in, and w an exact zero.
    Matrix m{shuffle<2, 3, 4, 5>(sum, difference), shuffle<3, 4, 5, 6>(difference, sum), shuffle<0, 2, 4, 6>(sum, diagonal),
             translation};
    m.c0[0] = diagonal[1], m.c1[1] = diagonal[2], m.c2[1] = difference[1];
    m.c0[3] = 0.0f, m.c1[3] = 0.0f, m.c2[3] = 0.0f;
    return m;
  }

  // The plain form's item, out of line and off the hot path, from the lanes of r and t.
  [[gnu::noinline, gnu::cold]] static Matrix plainFromRotation(simd::Float4 r, const Quat& s, simd::Float4 t) {
    return fromMat4(itemFromRotation(Quat{r[0], r[1], r[2], r[3]}, s, Vec3{t[0], t[1], t[2]}));
  }

  // The item from a rotation r (x, y, z, w) and translation t. Here the inputs are tested, as
  // fewer numbers than the result (staticRotation, the library's own constant, holds no NaN).
  using Rotation = simd::Float4;
  static Matrix fromRotation(Rotation r, const StaticRotation& s, const Vec3& t) {
    const simd::Float4 translation = simd::lanes(t.x, t.y, t.z, 1.0f);
    if (!simd::anyNaN(r + translation)) return fourLaneRotation(r, s, translation);
    return plainFromRotation(r, s.plain, translation);
  }

  // As boxSphere: the two corners, their mean and half their distance, all four components.
  static simd::Float4 fourLaneSphere(const Matrix& w) {
    using simd::broadcast;
    const simd::Float4 half = broadcast(0.5f);
    const simd::Float4 h0 = w.c0 * half, h1 = w.c1 * half, h2 = w.c2 * half;
    const simd::Float4 a = w.c3 + ((-h0 - h1) - h2);  // -h0: w.c0 * -0.5
    const simd::Float4 b = w.c3 + ((h0 + h1) + h2);
    const simd::Float4 centre = (b + a) * half;
    const simd::Float4 d = b - a;
    const simd::Float4 squares = d * d;
    // Lane 0: x x + y y, lane 1: z z + w w.
    const simd::Float4 pairs = simd::pairSums(squares);
    const float radius = squareRoot(pairs[0] + pairs[1]) * 0.5f;
    return simd::shuffle<0, 1, 2, 4>(centre, broadcast(radius));
  }

  // The world box and its sphere. Every entry of the world matrix enters the radius, so a
  // radius that is a number shows that no NaN met either computation.
  struct BoxWorld {
    Matrix matrix;
    simd::Float4 sphere;
  };
  static BoxWorld boxWorld(const Matrix& item, const Matrix& boxLocal) {
    const Matrix w = fourLaneProduct(item, boxLocal);
    const simd::Float4 sphere = fourLaneSphere(w);
    if (sphere[3] == sphere[3]) return BoxWorld{w, sphere};
    const Mat4 plain = transformsync::product(toMat4(item), toMat4(boxLocal));
    const SphereRecord plainSphere = boxSphere(plain);
    return BoxWorld{fromMat4(plain), simd::load(&plainSphere)};
  }
  static void storeSphere(char* element, simd::Float4 sphere) { simd::store(element, sphere); }
};

}  // namespace transformsync
}  // namespace sj
