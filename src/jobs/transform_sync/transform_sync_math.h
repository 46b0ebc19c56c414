// scenejobs Transform sync job: the item's arithmetic, every operation rounded on its own in
// the order written out.
#pragma once
#include "binding/record.h"
#include "math/vector.h"

namespace sj {
namespace transformsync {

inline float squaredDifference(const Vec3& a, const Vec3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return (dx * dx + dy * dy) + dz * dz;
}

inline float squaredDifference(const Quat& a, const Quat& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
  return (dx * dx + dy * dy) + (dz * dz + dw * dw);
}

inline Vec4 add(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
inline Vec4 sub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
inline Vec4 scale(const Vec4& a, float s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }

// A image of b: ((A.c0 b.x + A.c1 b.y) + A.c2 b.z) + A.c3 b.w, zero entries included, so a
// non-finite entry spreads as the full product dictates.
inline Vec4 transformColumn(const Mat4& a, const Vec4& b) {
  return add(add(add(scale(a.c0, b.x), scale(a.c1, b.y)), scale(a.c2, b.z)), scale(a.c3, b.w));
}

// The three operations of a rebuild are out of line, so that every caller runs the same
// instructions: which NaN an operation yields when two of them meet depends on the operand
// order, which compilers choose anew in each place they inline a function, and the four-lane
// form hands the reference's inputs here to get the reference's bits.
[[gnu::noinline]] inline Mat4 product(const Mat4& a, const Mat4& b) {
  return Mat4{transformColumn(a, b.c0), transformColumn(a, b.c1), transformColumn(a, b.c2), transformColumn(a, b.c3)};
}

// q = r * s (Hamilton), each component summed in this grouping.
inline Quat hamilton(const Quat& r, const Quat& s) {
  return Quat{(r.w * s.x + (r.y * s.z + r.x * s.w)) - r.z * s.y, (r.w * s.y + (r.z * s.x + r.y * s.w)) - r.x * s.z,
              (r.w * s.z + (r.x * s.y + r.z * s.w)) - r.y * s.x, (r.w * s.w - (r.y * s.y + r.x * s.x)) - r.z * s.z};
}

// Rotation matrix of an unnormalised quaternion, with w = 0 in the first three columns and
// translation t in column 3.
inline Mat4 rotationMatrix(const Quat& q, const Vec3& t) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float x2 = x + x, y2 = y + y, z2 = z + z;
  return Mat4{Vec4{1.0f - (y * y2 + z * z2), x * y2 + w * z2, x * z2 - w * y2, 0.0f},
              Vec4{x * y2 - w * z2, 1.0f - (x * x2 + z * z2), y * z2 + w * x2, 0.0f},
              Vec4{x * z2 + w * y2, y * z2 - w * x2, 1.0f - (x * x2 + y * y2), 0.0f}, Vec4{t.x, t.y, t.z, 1.0f}};
}

// Sphere through the images of the unit box corners (-0.5, -0.5, -0.5) and (0.5, 0.5, 0.5).
[[gnu::noinline]] inline SphereRecord boxSphere(const Mat4& w) {
  const Vec4 a = add(w.c3, sub(sub(scale(w.c0, -0.5f), scale(w.c1, 0.5f)), scale(w.c2, 0.5f)));
  const Vec4 b = add(w.c3, add(add(scale(w.c0, 0.5f), scale(w.c1, 0.5f)), scale(w.c2, 0.5f)));
  const Vec4 centre = scale(add(b, a), 0.5f);
  const Vec4 d = sub(b, a);
  const float radius = squareRoot((d.x * d.x + d.y * d.y) + (d.z * d.z + d.w * d.w)) * 0.5f;
  return SphereRecord{centre.x, centre.y, centre.z, radius};
}

// The item matrix from rotation r, applied after s, and translation t.
[[gnu::noinline]] inline Mat4 itemFromRotation(const Quat& r, const Quat& s, const Vec3& t) {
  return rotationMatrix(hamilton(r, s), t);
}

// The step's matrix operations on this arithmetic, the reference; the four-lane form offers
// the same.
struct PlainMath {
  using Matrix = Mat4;
  using StaticRotation = Quat;  // staticRotation as fromRotation takes it
  static StaticRotation prepare(const Quat& s) { return s; }
  template <typename T>
  using Cached = T;
  template <typename T>
  static T loadCached(const char* element) {
    return readField<T>(element, 0);
  }
  template <typename T>
  static bool differenceExceeds(const T& stored, const T& live, float threshold) {
    return squaredDifference(stored, live) > threshold;
  }
  static Matrix fromMat4(const Mat4& m) { return m; }
  static Matrix load(const char* element) { return readField<Mat4>(element, 0); }
  static void store(char* element, const Matrix& m) { __builtin_memcpy(element, &m, sizeof m); }
  // Columns 1 and 2 exchanged.
  static void storeSwapped(char* element, const Matrix& m) { store(element, Mat4{m.c0, m.c2, m.c1, m.c3}); }
  static Matrix product(const Matrix& a, const Matrix& b) { return transformsync::product(a, b); }
  using Rotation = Quat;
  static Matrix fromRotation(const Rotation& r, const StaticRotation& s, const Vec3& t) { return itemFromRotation(r, s, t); }
  // The world box and its sphere.
  struct BoxWorld {
    Mat4 matrix;
    SphereRecord sphere;
  };
  static BoxWorld boxWorld(const Matrix& item, const Matrix& boxLocal) {
    const Mat4 w = transformsync::product(item, boxLocal);
    return BoxWorld{w, boxSphere(w)};
  }
  static void storeSphere(char* element, const SphereRecord& s) { __builtin_memcpy(element, &s, sizeof s); }
};

}  // namespace transformsync
}  // namespace sj
