// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#include "jobs/transform_sync/transform_sync_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "math/vector.h"

namespace sj {

namespace {

using Job = TransformSyncJobData;

// One transform getter call: the record is tested before every call, and the out area is
// zeroed so that a getter that writes less leaves no stack garbage behind.
template <typename T>
inline T hostRead(void (*getter)(const TransformAccessRecord*, T*), const TransformAccessRecord& transform) {
  if (transform.hierarchy == 0)
    abortJob("System.NullReferenceException", "The TransformAccess is not valid and points to an invalid hierarchy");
  T out;
  __builtin_memset(&out, 0, sizeof out);
  getter(&transform, &out);
  return out;
}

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

inline Mat4 product(const Mat4& a, const Mat4& b) {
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
inline SphereRecord boxSphere(const Mat4& w) {
  const Vec4 a = add(w.c3, sub(sub(scale(w.c0, -0.5f), scale(w.c1, 0.5f)), scale(w.c2, 0.5f)));
  const Vec4 b = add(w.c3, add(add(scale(w.c0, 0.5f), scale(w.c1, 0.5f)), scale(w.c2, 0.5f)));
  const Vec4 centre = scale(add(b, a), 0.5f);
  const Vec4 d = sub(b, a);
  const float radius = squareRoot((d.x * d.x + d.y * d.y) + (d.z * d.z + d.w * d.w)) * 0.5f;
  return SphereRecord{centre.x, centre.y, centre.z, radius};
}

// A cached value is compared with the live one and replaced by a fresh read when the squared
// difference exceeds the threshold. NaN never counts as a change. Inlined, so that each call's
// field offset is a constant; out of line, the record and the offset take two registers that
// GCC spills around the getter calls (about a third more instructions per item on Arm).
template <typename T>
[[gnu::always_inline]] inline bool syncCached(const char* job, Field<ArrayOf<T>> cache, int32_t u, float threshold,
                       void (*getter)(const TransformAccessRecord*, T*), const TransformAccessRecord& transform) {
  const T live = hostRead(getter, transform);
  const T stored = checkedRead(job, cache, u);
  if (!(squaredDifference(stored, live) > threshold)) return false;
  checkedWrite(job, cache, u, hostRead(getter, transform));
  return true;
}

// What every item of a call uses: the host function table and staticRotation are not written
// while jobs run, so they are read, and the rotation's matrix made, once per call.
struct CallConstants {
  decltype(HostFunctionTable::GetPosition) getPosition = hostFunctionTable.GetPosition;
  decltype(HostFunctionTable::GetRotation) getRotation = hostFunctionTable.GetRotation;
  decltype(HostFunctionTable::GetLocalScale) getLocalScale = hostFunctionTable.GetLocalScale;
  decltype(HostFunctionTable::GetLocalToWorldMatrix) getLocalToWorldMatrix = hostFunctionTable.GetLocalToWorldMatrix;
  Quat staticRotation = sj::staticRotation;
  Mat4 staticRotationMatrix = rotationMatrix(sj::staticRotation, Vec3{0.0f, 0.0f, 0.0f});
};

// Inlined into the frame's loop, so that registers are saved once per call rather than once
// per item.
[[gnu::always_inline]] inline void transformSyncStep(const char* job, int32_t u, const TransformAccessRecord& transform,
                                                     const CallConstants& call) {
  const float threshold = readField(job, SJ_FIELD(Job, changeThreshold));

  // All three are compared (and stored) whatever the others did.
  const bool positionMoved = syncCached(job, SJ_FIELD(Job, positions), u, threshold, call.getPosition, transform);
  const bool rotationMoved = syncCached(job, SJ_FIELD(Job, rotations), u, threshold, call.getRotation, transform);
  const bool scaleMoved = syncCached(job, SJ_FIELD(Job, scales), u, threshold, call.getLocalScale, transform);
  if (!positionMoved && !rotationMoved && !scaleMoved && (checkedRead(job, SJ_FIELD(Job, dirtyFlags), u) & 1u) == 0) return;

  Mat4 item;
  if (checkedRead(job, SJ_FIELD(Job, matrixModes), u) == 1) {
    // The host's matrix carries the scale; the static rotation is applied first.
    const Mat4 localToWorld = hostRead(call.getLocalToWorldMatrix, transform);
    item = product(localToWorld, call.staticRotationMatrix);
  } else {
    // A fresh rotation and the stored position; the scale is not used.
    const Quat r = hostRead(call.getRotation, transform);
    const Vec3 p = checkedRead(job, SJ_FIELD(Job, positions), u);
    item = rotationMatrix(hamilton(r, call.staticRotation), p);
  }

  checkedWrite(job, SJ_FIELD(Job, swappedMatrices), u, Mat4{item.c0, item.c2, item.c1, item.c3});
  const Mat4 boxLocal = checkedRead(job, SJ_FIELD(Job, boxLocalMatrices), u);
  const Mat4 boxWorld = product(item, boxLocal);
  checkedWrite(job, SJ_FIELD(Job, boxWorldMatrices), u, boxWorld);
  checkedWrite(job, SJ_FIELD(Job, boxSpheres), u, boxSphere(boxWorld));
  checkedWrite(job, SJ_FIELD(Job, dirtyFlags), u, uint8_t{0});
}

}  // namespace

void transformSyncJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex) {
  const CallConstants call;
  runTransformFor(jobData, transformArray, patchContext, ranges, jobIndex,
                  [&](const char* job, int32_t u, const TransformAccessRecord& transform) {
                    transformSyncStep(job, u, transform, call);
                  });
}

}  // namespace sj
