// Differential test of two builds of scenejobs: scenes of the Box and the Cone depth range jobs.
#include <climits>
#include <cstdlib>

#include "box_depth_records.h"
#include "cone_depth_scene.h"
#include "differential.h"

namespace differential {
namespace {

// Ranges for threads: [start, end) cut into pieces of about one size, each given to one worker,
// with empty and inverted ranges among them; every index goes to one worker only.
void partitionedRanges(Input& in, Scene& s, int32_t start, int32_t end) {
  s.ranges.assign(s.workers, {});
  const int32_t size = 1 + static_cast<int32_t>(in.below(static_cast<uint32_t>(std::max(1, end - start))));
  for (int32_t b = start; b < end;) {
    auto& script = s.ranges[in.below(static_cast<uint32_t>(s.workers))];
    if (in.chance(10)) {
      const int32_t at = in.between(start, end);
      script.push_back({at, at - static_cast<int32_t>(in.below(5)), 1});  // no index in it
      continue;
    }
    const int32_t e = std::min(end, b + (in.chance(20) ? 1 + static_cast<int32_t>(in.below(2 * size)) : size));
    script.push_back({b, e, 1});
    b = e;
  }
  for (auto& script : s.ranges)
    if (in.chance(30)) script.push_back({in.bound(start, end), in.bound(start, end), 0});  // "no more", with garbage
}

void depthScene(Input& in, Scene& s, size_t itemSize, std::function<void(Input&, int64_t, unsigned char*)> fillItem) {
  int32_t n;
  switch (in.below(16)) {
    case 1: case 2: case 3: case 4: n = in.between(9, 64); break;
    case 5: case 6: case 7: n = in.between(65, 320); break;
    case 8: n = 0; break;
    case 9: n = -in.between(1, 4); break;  // a negative length: the split still maps every index
    default: n = in.between(1, 8);
  }
  // With n items, an index is read or written only under view 0 or 1: items in (-|n|, |n|),
  // results in [-2|n|, 2|n|]. With none, item and result indices are the range indices, kept
  // in [-16, 16]. This holds for any window, so windows and the result length are free; the
  // item length is guarded.
  const int64_t m = std::abs(static_cast<int64_t>(n));
  const int64_t domain = n == 0 ? 16 : 2 * m;
  ArrayPlan items;
  items.name = "items";
  items.field = offsetof(HostDepthRangeJob, items);
  items.elementSize = itemSize;
  items.reachLo = n == 0 ? -16 : 1 - m;
  items.reachHi = n == 0 ? 16 : m - 1;
  items.length = n;
  items.fill = std::move(fillItem);
  s.add(std::move(items));
  s.guarded.emplace_back(offsetof(HostDepthRangeJob, items) + offsetof(HostJobArray, length), 4);

  ArrayPlan depths;
  depths.name = "depthRanges";
  depths.field = offsetof(HostDepthRangeJob, depthRanges);
  depths.elementSize = 8;
  depths.reachLo = -domain;
  depths.reachHi = domain;
  depths.written = true;
  depths.length = in.chance(20) ? in.bound(-4, static_cast<int32_t>(2 * m + 4)) : static_cast<int32_t>(2 * m);
  const bool sentinel = !in.chance(20);
  depths.fill = [sentinel](Input& in, int64_t, unsigned char* p) {
    const float untouched[2] = {-7.0f, -7.0f};
    if (sentinel)
      std::memcpy(p, untouched, 8);
    else
      fillFloats(in, p, 2);
  };
  s.add(std::move(depths));

  switch (in.below(5)) {
    case 2: break;  // no policy: the windows stay as the host set them
    case 3: s.patch = PatchPolicy{{offsetof(HostDepthRangeJob, items), offsetof(HostDepthRangeJob, depthRanges)}}; break;
    case 4: s.patch = PatchPolicy{{offsetof(HostDepthRangeJob, items)}}; break;
    default: s.patch = depthOutputPolicy;
  }

  drawWorkers(in, s);
  const int32_t total = static_cast<int32_t>(n == 0 ? 8 : 2 * m);
  if (s.threaded) {
    partitionedRanges(in, s, in.chance(20) ? -1 : 0, total + (in.chance(20) ? 2 : 0));
  } else {
    // One after the other, workers may get any ranges: overlapping, empty, inverted, past the
    // end, and (with items) at the ends of the 32-bit range.
    static const uint32_t oddness[] = {0, 10, 40};
    const uint32_t odd = oddness[in.below(3)];
    s.ranges.assign(s.workers, {});
    for (auto& script : s.ranges) {
      const int count = 1 + static_cast<int>(in.below(s.workers == 1 ? 6 : 3));
      for (int r = 0; r < count; ++r) {
        int64_t b = 0, e = total;
        switch (in.chance(odd) ? 5 + in.below(5) : in.below(5)) {
          case 0: break;
          case 5: b = e = in.between(-4, total + 4); break;
          case 6: b = in.between(-4, total + 4), e = b - 1 - in.below(5); break;
          case 7:
            if (n != 0) {
              b = in.chance(50) ? INT_MIN : INT_MAX - 1 - static_cast<int32_t>(in.below(4));
              e = b + 1 + in.below(4);
              break;
            }
            [[fallthrough]];
          case 8: b = total - 2, e = total + 3; break;
          case 9: b = -3, e = 2; break;
          default: b = in.between(0, total - 1), e = std::min<int64_t>(total, b + 1 + in.below(static_cast<uint32_t>(total)));
        }
        if (n == 0) b = std::clamp<int64_t>(b, -16, 16), e = std::clamp<int64_t>(e, -16, 17);
        script.push_back({static_cast<int32_t>(b), static_cast<int32_t>(std::min<int64_t>(e, INT_MAX)), 1});
      }
      if (in.chance(30)) script.push_back({static_cast<int32_t>(in.word()), static_cast<int32_t>(in.word()), 0});
    }
  }

  // Results are stored only at the indices of the ranges: a tighter reach lets an output laid
  // over the record or a version word stay clear of the guarded fields more often.
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& script : s.ranges)
    for (const auto& r : script)
      if (r[2] != 0 && r[0] < r[1]) lo = std::min<int64_t>(lo, r[0]), hi = std::max<int64_t>(hi, r[1] - 1);
  ArrayPlan& results = s.arrays.back();
  results.reachLo = lo <= hi ? std::max(results.reachLo, lo) : 0;
  results.reachHi = lo <= hi ? std::min(results.reachHi, hi) : -1;

  HostDepthRangeJob record{};
  for (float* view : {record.views[0], record.views[1]}) {
    setIdentity(view);
    for (int k = 0; k < 16; ++k)
      if (in.chance(70)) view[k] = in.value(2.0f);
  }
  s.record.assign(reinterpret_cast<unsigned char*>(&record), reinterpret_cast<unsigned char*>(&record + 1));
}

}  // namespace

void boxDepthScene(Input& in, Scene& s) {
  s.job = "box_depth";
  s.module = boxDepthModule;
  depthScene(in, s, sizeof(HostBox), [](Input& in, int64_t, unsigned char* p) {
    HostBox box;
    std::memset(&box, 0xEE, sizeof box);
    fillFloats(in, reinterpret_cast<unsigned char*>(box.centre), 3, 32.0f);
    fillFloats(in, reinterpret_cast<unsigned char*>(box.extents), 3, 8.0f);
    std::memcpy(p, &box, sizeof box);
  });
}

void coneDepthScene(Input& in, Scene& s) {
  s.job = "cone_depth";
  s.module = coneDepthModule;
  depthScene(in, s, sizeof(HostVolume), [](Input& in, int64_t, unsigned char* p) {
    static const int32_t kinds[] = {hostCone, hostSphere, hostCone, hostSphere, 1, -1, 3, INT_MIN};
    static const float angles[] = {60.0f, 90.0f, 180.0f, 0.0f, 45.0f, 179.99f, 360.0f, -60.0f};
    float position[3], axis[3];
    fillFloats(in, reinterpret_cast<unsigned char*>(position), 3, 32.0f);
    fillFloats(in, reinterpret_cast<unsigned char*>(axis), 3, 1.0f);
    const float range = in.value(16.0f);
    const float angle = in.chance(50) ? angles[in.below(8)] : in.value(720.0f);
    HostVolume v = makeVolume(kinds[in.below(8)], position, axis, range, angle);
    std::memcpy(p, &v, sizeof v);
  });
}

}  // namespace differential
