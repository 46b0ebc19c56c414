// scenejobs Cone depth range job: clamped view depth interval of spheres and cones, for two views.
#include "jobs/cone_depth/cone_depth_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "jobs/cone_depth/cone_depth_kernel.h"
#include "jobs/depth_range/depth_range_run.h"
#include "math/trig/trig.h"

namespace sj {

namespace {

// x, y and z of the point q (w = 1) under m: c3 + ((c0 q.x + c1 q.y) + c2 q.z) per component.
inline Vec3 transformPoint(const Mat4& m, const Vec3& q) {
  return Vec3{m.c3.x + ((m.c0.x * q.x + m.c1.x * q.y) + m.c2.x * q.z),
              m.c3.y + ((m.c0.y * q.x + m.c1.y * q.y) + m.c2.y * q.z),
              m.c3.z + ((m.c0.z * q.x + m.c1.z * q.y) + m.c2.z * q.z)};
}

struct Cone {
  Vec3 apex;
  Vec3 axis;  // taken as unit length
  float range;
  float angle;  // full opening, degrees
};

// Depth interval of the cone capped by the sphere of radius range about its apex. o is the
// apex in view space, d its depth; lo0 and hi0 the bounds of that sphere.
inline Vec2 coneInterval(const Mat4& m, const Cone& cone, const Vec3& o, float d, float lo0, float hi0) {
  const float half = (cone.angle * radiansPerDegree) * 0.5f;
  float sn, cs;
  sineCosine(half, &sn, &cs);  // one reduction, the same bits as sine and cosine
  const float h = cone.range * cs;  // apex to base centre along the axis
  const Vec3 base{cone.apex.x + cone.axis.x * h, cone.apex.y + cone.axis.y * h, cone.apex.z + cone.axis.z * h};
  const Vec3 v = transformPoint(m, base);
  const float ed = -v.z;
  // The base radius h tan(half), with the sine of the complement as the divisor.
  const float r = (sn * h) / sine(quarterTurn - half);
  const float dx = v.x - o.x;
  const float dy = v.y - o.y;
  const float dz = ed - d;
  const float lengthSquared = dz * dz + (dx * dx + dy * dy);
  const float q = (dz * dz) / lengthSquared;
  const float e = r * squareRoot(1.0f - q);  // half extent of the base circle along depth
  // The axis has length h: dz reaches c when the view direction lies on the cone's surface.
  const float c = cs * h;
  // While the direction toward (away from) the viewer lies outside the cone, the bound is the
  // nearer (farther) of the apex and the base rim; inside it, the cap reaches as far as the
  // sphere. A NaN makes a test false and so selects the sphere bound.
  const float lo = (c > -dz) ? minNum(d, ed - e) : lo0;
  const float hi = (dz < c) ? maxNum(d, ed + e) : hi0;
  return Vec2{lo, hi};
}

// Both bounds clamped at +0. Each bound comes from arithmetic or is a constant, so it is no
// signalling NaN, and the vector layer's maxNum against the number +0 gives maxNum's bits in
// one instruction on Arm.
inline Vec2 clampedAtZero(Vec2 interval) {
  if constexpr (fastPathsBuilt) {
    const simd::Float4 clamped = simd::maxNumWithNumber(simd::lanes(interval.x, interval.y, 0.0f, 0.0f), simd::broadcast(0.0f));
    Vec2 out;
    __builtin_memcpy(&out, &clamped, sizeof out);
    return out;
  }
  return Vec2{maxNum(interval.x, 0.0f), maxNum(interval.y, 0.0f)};
}

// Writes depthRanges[i], both bounds clamped at +0, for flat index i, or ends the job through a
// report. Inlined into the range loop: a range of one or two volumes runs index by index, and a
// call per index would save and restore most registers (about 25 Arm instructions).
[[gnu::always_inline]] inline void coneDepthStep(const char* job, const CallerEnvironment& caller, int32_t i) {
  const ViewItem at = locateViewItem<VolumeRecord>(job, caller, i);
  const Mat4 m = readMat4(at.view, 0);
  const char* record = at.item;
  constexpr size_t axisAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c2);
  constexpr size_t positionAt = offsetof(VolumeRecord, transform) + offsetof(Mat4, c3);
  const int32_t kind = readField(record, SJ_FIELD(VolumeRecord, kind));
  const Cone cone{readVec3(record, positionAt), readVec3(record, axisAt),
                  readField(record, SJ_FIELD(VolumeRecord, range)), readField(record, SJ_FIELD(VolumeRecord, angle))};

  const Vec3 o = transformPoint(m, cone.apex);
  const float d = -o.z;
  const float lo0 = d - cone.range;
  const float hi0 = d + cone.range;
  Vec2 interval{largestFloat, -largestFloat};  // no volume
  if (kind == volumeSphere) {
    interval = Vec2{lo0, hi0};
  } else if (kind == volumeCone) {
    interval = coneInterval(m, cone, o, d, lo0, hi0);
  }

  checkedWrite(job, caller, SJ_FIELD(ConeDepthJobData, depthRanges), i, clampedAtZero(interval));
}

// Inlined into the frame's loop: nothing is saved or reloaded per range.
[[gnu::always_inline]] inline void coneDepthRange(const char* job, const CallerEnvironment& caller, int32_t begin, int32_t end,
                                           DisjointArrays& known) {
  runDepthRange<VolumeRecord, 3>(job, caller, begin, end, known, coneDepthStep,
                                 [&](const char* view, const char* volumes, char* out, int32_t count) {
                                   coneDepthKernel(view, volumes, out, count);
                                 });
}

}  // namespace

void coneDepthJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                  CallerEnvironment caller) {
  DisjointArrays known;
  runWorkStealingFor(jobData, transformArray, patchContext, ranges, jobIndex, caller,
                     [&known](const char* job, const CallerEnvironment& caller, int32_t begin, int32_t end) {
                       coneDepthRange(job, caller, begin, end, known);
                     });
}

}  // namespace sj
