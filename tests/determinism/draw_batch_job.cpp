// Determinism run of the Draw batch job: random items, candidates, masks, groups, spheres and
// distances, enough accepted instances for several batches, then the failure reports.
#include "determinism.h"
#include "draw_batch_scene.h"

namespace determinism {
namespace {

constexpr size_t itemCount = 400, candidateCount = 700;

// All fields draw from one generator in turn, so adding, removing or moving a draw shifts the
// sequence for everything after it.
void fill(Values& v, DrawBatchScene& s) {
  for (size_t i = 0; i < s.sourceMatrices.elements.size(); ++i) {
    for (float& f : s.sourceMatrices.elements[i]) f = v.chance(20) ? v.randomBits() : v.any(10, 8.0f);
    for (float& f : s.basisMatrices.elements[i]) f = v.any(10, 2.0f);
    s.distanceSettings.elements[i] = {v.chance(10) ? v.any(50, 256.0f) : v.positive(256.0f), v.any(10, 1.0f)};
    s.packedPairs.elements[i] = {v.randomBits(), v.any(10, 8.0f)};
    for (float& f : s.packedVectors.elements[i]) f = v.chance(20) ? v.randomBits() : v.any(10, 8.0f);
    s.itemGroups.elements[i] = static_cast<int32_t>(v.next());
    s.itemMasks.elements[i] = (uint64_t{v.next()} << 32) | v.next();
    s.fadeWeights.elements[i] = v.any(10, 2.0f);
    s.itemSpheres.elements[i] = {v.any(3, 64.0f), v.any(3, 64.0f), v.any(3, 64.0f), v.chance(10) ? v.any(50, 8.0f) : v.positive(8.0f)};
    s.itemTags.elements[i] = v.chance(50) ? v.next() : v.next() & 0xFFFF;
  }
  for (int32_t& c : s.candidates.elements) c = v.below(static_cast<int32_t>(itemCount));
  for (int k = 0; k < 3; ++k) s.record.viewerPosition[k] = v.finite(16.0f);
  // Only bits inside 0x0F0F0F0F can be cleared: a draw of 0xFFFFFFFF gives 0xFFFFFFFFF0F0F0F0, and
  // the upper 32 bits stay set.
  s.record.acceptMask = ~(uint64_t{v.next()} & 0x0F0F0F0Fu);
  // Clears exactly one bit: a draw of 5 gives 0xFFFFFFDF.
  s.record.acceptGroups = ~(1u << v.below(32));
  s.record.distanceLimit = 200.0f;
}

// The default Nan::exact applies, so a NaN with another sign or payload shows up as a difference.
void write(Digest& d, const std::string& pass, DrawBatchScene& s) {
  d.array(pass + ".instanceMatrices", s.instanceMatrices);
  d.array(pass + ".packedMatrices", s.packedMatrices);
  d.array(pass + ".instanceTags", s.instanceTags);
  d.array(pass + ".batches", s.batches);
  d.array(pass + ".batchCount", s.batchCount);
}

void drawBatch(Digest& d) {
  Values v(4);
  DrawBatchScene s(itemCount, candidateCount);
  fill(v, s);
  host().reset();
  d.outcome("all", s.run());
  write(d, "all", s);

  // The same generator goes on, so this scene's inputs also depend on how many draws the first
  // fill took.
  DrawBatchScene f(itemCount, 40);
  fill(v, f);
  // Index 400 is one past the last item, 399.
  f.candidates.elements[30] = static_cast<int32_t>(itemCount);
  host().reset();
  d.outcome("candidateOutOfRange", f.run());
  // Puts a valid index back so that the bad candidate cannot fail the next run too.
  f.candidates.elements[30] = 0;
  f.record.packedMatrices = f.packedMatrices.view(0, 2);
  host().reset();
  d.outcome("outputWindow", f.run());
  f.refreshViews();
  host().reset();
  host().denyReadTags = {f.itemSpheres.tag()};
  f.itemSpheres.versionWord() = 8;  // a version other than the view's makes the library ask the host
  d.outcome("deniedRead", f.run());
  write(d, "failures", f);
}

// The constructor appends to jobs() during static initialisation, so main finds the job without
// naming it.
Register registration("draw_batch", &drawBatch);

}  // namespace
}  // namespace determinism
