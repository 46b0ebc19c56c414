// Determinism runs of the two depth range jobs: random boxes and volumes over two random views,
// in several ranges with the output window patched per range, and their failure reports.
#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "determinism.h"

namespace determinism {
namespace {

constexpr int32_t itemCount = 200;

// A view matrix near the identity (looking down -z at the scene) with a random offset, and an
// odd value in a few entries.
void randomView(Values& v, float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0 ? 1.0f : 0.0f) + v.finite(0.25f);
  for (int i = 12; i < 15; ++i) m[i] = v.finite(4.0f);
  for (int i = 0; i < 15; ++i)
    if (i % 4 != 3 && v.chance(2)) m[i] = v.odd();
  m[3] = m[7] = m[11] = 0.0f;
  m[15] = 1.0f;
}

// A point in front of the views: z in (-65, -1], with odd values now and then.
void randomPoint(Values& v, float* p) {
  p[0] = v.any(5, 32.0f);
  p[1] = v.any(5, 32.0f);
  p[2] = v.chance(5) ? v.odd() : -1.0f - v.positive(64.0f);
}

template <typename Item>
void randomViews(Values& v, DepthRangeScene<Item>& scene) {
  randomView(v, scene.record.views[0]);
  randomView(v, scene.record.views[1]);
}

// Runs all flat indices in ranges of 13 through the work-stealing frame on one worker, depthRanges narrowed
// to each range, then the failures: a write outside the window, a denied read, a view index 2.
template <typename Item>
void runDepthJob(Digest& d, DepthRangeScene<Item>& scene) {
  HostArray<Interval>& depths = scene.depths;
  // Versions other than the views' make every check ask the host (which allows it), so the
  // digest also holds the order of the checks.
  scene.items.versionWord() = 1;
  depths.versionWord() = 2;
  host().reset();
  d.outcome("all", scene.runAll(1, 13, &depthOutputPolicy));
  d.array("depthRanges", depths);

  depths.elements.assign(depths.elements.size(), {-7.0f, -7.0f});
  host().reset();
  d.outcome("ranges", scene.runScripted({{5, 9, 1}, {9, 9, 1}, {-3, -7, 1}, {390, 400, 1}, {0, 0, 0}}, &depthOutputPolicy));
  d.array("rangesDepthRanges", depths);

  host().reset();
  scene.record.depthRanges = depths.view(10, 19);
  d.outcome("outsideWindow", scene.runScripted({{15, 25, 1}}));
  scene.record.depthRanges = depths.view();

  host().reset();
  host().denyReadTags = {scene.items.tag()};
  d.outcome("deniedRead", scene.runScripted({{3, 4, 1}}));

  HostArray<Interval> wide(3 * scene.items.elements.size());
  scene.record.depthRanges = wide.view();
  host().reset();
  d.outcome("viewIndexTwo", scene.runScripted({{2 * itemCount + 1, 2 * itemCount + 2, 1}}));
  scene.record.depthRanges = depths.view();
}

void boxDepth(Digest& d) {
  Values v(1);
  BoxDepthScene scene(itemCount);
  for (HostBox& b : scene.boxes.elements) {
    randomPoint(v, b.centre);
    for (float& e : b.extents) e = v.chance(5) ? v.odd() : v.positive(8.0f);
    for (unsigned char& h : b.hostBytes) h = static_cast<unsigned char>(v.next());
  }
  randomViews(v, scene);
  runDepthJob(d, scene);
}

void coneDepth(Digest& d) {
  Values v(2);
  ConeDepthScene scene(itemCount);
  const int32_t kinds[] = {hostCone, hostSphere, hostCone, hostSphere, hostCone, hostSphere, hostCone, hostSphere, 1, -1};
  for (HostVolume& vol : scene.volumes.elements) {
    float p[3], a[3];
    randomPoint(v, p);
    for (float& c : a) c = v.any(5, 1.0f);
    const float range = v.chance(5) ? v.odd() : v.positive(32.0f);
    const float angle = v.chance(10) ? v.odd() : v.chance(10) ? v.finite(512.0f) : v.positive(180.0f);
    vol = makeVolume(kinds[v.below(10)], p, a, range, angle);
    for (int i = 0; i < 12; ++i)
      if (i % 4 != 3 && v.chance(50)) vol.transform[i] = v.any(5, 2.0f);  // the job reads only columns 2 and 3
  }
  randomViews(v, scene);
  runDepthJob(d, scene);
}

Register boxRegistration("box_depth", &boxDepth);
Register coneRegistration("cone_depth", &coneDepth);

}  // namespace
}  // namespace determinism
