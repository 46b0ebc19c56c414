// Shared test suite for scenejobs: a small Cone depth range scene and a plain model of the job.
#pragma once
#include <array>
#include <cmath>

#include "cone_depth_records.h"
#include "depth_scene.h"

namespace suite {

struct ConeScene : DepthScene<HostVolume> {
  HostArray<HostVolume>& volumes = items;

  explicit ConeScene(size_t volumeCount, size_t depthCount = SIZE_MAX)
      : DepthScene(coneDepthModule, volumeCount, depthCount) {}

  void setVolume(size_t k, int32_t kind, Vec3f position, Vec3f axis, float range, float angle = 0) {
    volumes.elements[k] = makeVolume(kind, position.data(), axis.data(), range, angle);
  }
};

// The job's arithmetic written out again, each operation rounded to float on its own, with
// sine and cosine taken as the double results rounded to float (correctly rounded for these
// arguments). Results agree with the library bit for bit.
struct ConeReference {
  static float sine(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
  static float cosine(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
  // A single NaN operand yields the other; -0 counts as less than +0.
  static float minNum(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? b : a;
    return (a < b || (a == b && std::signbit(a))) ? a : b;
  }
  static float maxNum(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) ? b : a;
    return (a > b || (a == b && !std::signbit(a))) ? a : b;
  }

  // Component r (0 to 2) of point q under the column-major view matrix m.
  static float row(const float* m, int r, const float* q) {
    return m[12 + r] + ((m[r] * q[0] + m[4 + r] * q[1]) + m[8 + r] * q[2]);
  }

  static Interval interval(const float* m, const HostVolume& v) {
    const float* a = v.transform + 8;
    const float* p = v.transform + 12;
    const float o[3] = {row(m, 0, p), row(m, 1, p), row(m, 2, p)};
    const float d = -o[2];
    const float lo0 = d - v.range, hi0 = d + v.range;
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    if (v.kind == hostSphere) {
      lo = lo0;
      hi = hi0;
    } else if (v.kind == hostCone) {
      const float half = (v.angle * fromBits(0x3C8EFA35)) * 0.5f;
      const float cs = cosine(half);
      const float h = v.range * cs;
      const float b[3] = {p[0] + a[0] * h, p[1] + a[1] * h, p[2] + a[2] * h};
      const float w[3] = {row(m, 0, b), row(m, 1, b), row(m, 2, b)};
      const float ed = -w[2];
      const float r = (sine(half) * h) / sine(fromBits(0x3FC90FDB) - half);
      const float dx = w[0] - o[0], dy = w[1] - o[1], dz = ed - d;
      const float l2 = dz * dz + (dx * dx + dy * dy);
      const float e = r * std::sqrt(1.0f - (dz * dz) / l2);
      const float c = cs * h;
      lo = (c > -dz) ? minNum(d, ed - e) : lo0;
      hi = (dz < c) ? maxNum(d, ed + e) : hi0;
    }
    return {maxNum(lo, 0.0f), maxNum(hi, 0.0f)};
  }
};

}  // namespace suite
