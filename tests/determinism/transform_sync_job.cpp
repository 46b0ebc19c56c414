// Determinism run of the Transform sync job: random live transforms, caches, flags, modes and
// box matrices; a full pass in each scheduling mode, then the failure reports.
#include "determinism.h"
#include "transform_sync_scene.h"

namespace determinism {
namespace {

constexpr size_t itemCount = 160;

template <size_t N>
void randomize(Values& v, std::array<float, N>& a, int32_t oddPercent, float scale) {
  for (float& f : a) f = v.any(oddPercent, scale);
}

void fill(Values& v, TransformSyncScene& s) {
  for (size_t u = 0; u < s.positions.elements.size(); ++u) {
    HostTransform& t = s.live(u);
    for (float& f : t.position) f = v.any(5, 64.0f);
    for (float& f : t.rotation) f = v.any(5, 1.0f);
    for (float& f : t.localScale) f = v.any(5, 4.0f);
    for (float& f : t.localToWorld) f = v.any(5, 8.0f);
    // Most caches are near the live values, so both the skip and the rebuild paths run.
    const int what = v.below(4);
    for (int i = 0; i < 3; ++i) s.positions.elements[u][i] = what == 0 ? v.any(5, 64.0f) : t.position[i];
    for (int i = 0; i < 4; ++i) s.rotations.elements[u][i] = what == 1 ? v.any(5, 1.0f) : t.rotation[i];
    for (int i = 0; i < 3; ++i) s.scales.elements[u][i] = what == 2 ? t.localScale[i] + v.finite(1e-5f) : t.localScale[i];
    s.dirtyFlags.elements[u] = static_cast<uint8_t>(v.chance(30) ? v.next() : 0);
    const int32_t modes[] = {0, 1, 1, 2, -1};
    s.matrixModes.elements[u] = modes[v.below(5)];
    randomize(v, s.boxLocalMatrices.elements[u], 5, 4.0f);
  }
}

void write(Digest& d, const std::string& pass, TransformSyncScene& s) {
  d.array(pass + ".positions", s.positions);
  d.array(pass + ".rotations", s.rotations);
  d.array(pass + ".scales", s.scales);
  d.array(pass + ".dirtyFlags", s.dirtyFlags);
  // Computed: the item matrix from position, rotation and scale, its product with the box matrix
  // and the sphere.
  d.array(pass + ".boxWorldMatrices", s.boxWorldMatrices, Digest::Nan::anyPayload);
  d.array(pass + ".swappedMatrices", s.swappedMatrices, Digest::Nan::anyPayload);
  d.array(pass + ".boxSpheres", s.boxSpheres, Digest::Nan::anyPayload);
}

void transformSync(Digest& d) {
  Values v(3);
  {
    TransformSyncScene s(itemCount, 1e-6f);
    fill(v, s);
    host().reset();
    d.outcome("fixed", s.runAll(&transformSyncElementPolicy));
    write(d, "fixed", s);
  }
  {
    TransformSyncScene s(itemCount, 0.25f);
    fill(v, s);
    host().reset();
    d.outcome("stealing", s.runParallel(1, 1, 7, &transformSyncElementPolicy));
    write(d, "stealing", s);
  }
  TransformSyncScene s(8);
  fill(v, s);
  s.set.sortedAccess[3].hierarchy = 0;
  host().reset();
  d.outcome("zeroHierarchy", s.runAll());
  host().reset();
  d.outcome("nullTransformArray", callEntry(Library::shared().entry(transformSyncModule), &s.record, nullptr, nullptr,
                                            nullptr, 0));
  s.set.sortedAccess[3].hierarchy = reinterpret_cast<uint64_t>(&s.set);
  s.record.boxSpheres = s.boxSpheres.view(0, 5);
  s.dirtyFlags.elements.assign(s.dirtyFlags.elements.size(), 1);
  host().reset();
  d.outcome("outsideWindow", s.runAll());
  s.refreshViews();
  host().reset();
  host().denyWriteTags = {s.swappedMatrices.tag()};
  s.swappedMatrices.versionWord() = 8;  // a version other than the view's makes the library ask the host
  s.dirtyFlags.elements[0] = 1;
  d.outcome("deniedWrite", s.runAll());
}

Register registration("transform_sync", &transformSync);

}  // namespace
}  // namespace determinism
