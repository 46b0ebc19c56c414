// Both depth range jobs: where each view's intervals go in the flat index, and what an index
// past both views does.
#include <optional>

#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// Flat index view * n + item: three items, each reaching 1 around a centre at depth 10, 20,
// 30 in view 0 and 100 further in view 1. The range [0, 6) is both views whole (the fast
// path, where built); in [0, 7), flat index 6 is view 2: reported after the six before it
// are written, and nothing written there. With no items, index 0 is already out of range.
// placeItem(scene, k, centre) puts such an item k at centre.
template <typename Scene, typename PlaceItem>
void expectStoresViewZeroThenViewOne(PlaceItem placeItem) {
  const struct {
    int32_t end;
    std::optional<Failure> failure;
  } runs[] = {{6, std::nullopt}, {7, outOfRange("Index 2 is out of range of 2.")}};
  for (const auto& run : runs) {
    Scene scene(3, 8);
    for (int k = 0; k < 3; ++k) placeItem(scene, k, Vec3f{0, 0, -10.0f * (k + 1)});
    scene.record.views[1][14] = -100;  // view 1 sits 100 further back
    EXPECT_EQ(scene.runRange(0, run.end), run.failure) << "range [0, " << run.end << ")";
    for (int k = 0; k < 3; ++k) {
      const float d = 10.0f * (k + 1);
      EXPECT_EQ(scene.depths.elements[k], (Interval{d - 1, d + 1})) << "view 0, item " << k << ", end " << run.end;
      EXPECT_EQ(scene.depths.elements[3 + k], (Interval{d + 99, d + 101})) << "view 1, item " << k << ", end " << run.end;
    }
    EXPECT_EQ(scene.depths.elements[6][0], -7.0f) << "flat index 6 is view 2: nothing written";
  }

  Scene empty(0, 4);
  EXPECT_EQ(empty.runRange(0, 1), outOfRange(plain(0, 0)));
  EXPECT_EQ(empty.depths.elements[0][0], -7.0f);
}

TEST_F(BoxDepth, StoresViewZeroThenViewOne) {
  expectStoresViewZeroThenViewOne<BoxDepthScene>(
      [](BoxDepthScene& scene, int k, Vec3f centre) { scene.setBox(k, centre, {1, 1, 1}); });
}

TEST_F(ConeDepth, StoresViewZeroThenViewOne) {
  expectStoresViewZeroThenViewOne<ConeDepthScene>(
      [](ConeDepthScene& scene, int k, Vec3f centre) { scene.setVolume(k, hostSphere, centre, {1, 0, 0}, 1); });
}

}  // namespace
}  // namespace suite
