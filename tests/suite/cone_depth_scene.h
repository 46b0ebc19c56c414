// Shared test suite for scenejobs: a small Cone depth range scene and ways to run it.
#pragma once
#include <array>
#include <cmath>

#include "cone_depth_records.h"
#include "suite.h"

namespace suite {

using Interval = std::array<float, 2>;
using Vec3f = std::array<float, 3>;

struct ConeScene {
  HostArray<HostVolume> volumes;
  HostArray<Interval> depths;
  HostConeDepthJob record{};

  explicit ConeScene(size_t volumeCount, size_t depthCount = SIZE_MAX)
      : volumes(volumeCount),
        depths(depthCount == SIZE_MAX ? 2 * volumeCount : depthCount, Interval{-7.0f, -7.0f}) {
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    refreshViews();
  }
  void refreshViews() {
    record.volumes = volumes.view();
    record.depthRanges = depths.view();
  }
  void setVolume(size_t k, int32_t kind, Vec3f position, Vec3f axis, float range, float angle = 0) {
    volumes.elements[k] = makeVolume(kind, position.data(), axis.data(), range, angle);
  }

  // Runs the given flat indices as one range on one worker.
  std::optional<Failure> runRange(int32_t begin, int32_t end) {
    host().scriptedRanges = {{{begin, end, 1}}};
    host().scriptedPosition = {0};
    auto f = callEntry(Library::shared().entry(coneDepthModule), &record, nullptr, nullptr, nullptr, 0);
    host().scriptedRanges.clear();
    return f;
  }
  std::optional<Failure> runAll(int workers = 1, int32_t rangeSize = 1 << 30, const PatchPolicy* patch = nullptr) {
    ParallelRun run;
    run.workers = workers;
    run.total = static_cast<int32_t>(depths.elements.size());
    run.rangeSize = rangeSize;
    run.patch = patch;
    return runParallel(Library::shared().entry(coneDepthModule), &record, sizeof record, run);
  }
};

// Narrows depthRanges to the current range and leaves the volumes whole, as an engine does.
inline const PatchPolicy coneOutputPolicy{{offsetof(HostConeDepthJob, depthRanges)}};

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
