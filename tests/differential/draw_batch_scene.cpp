// Differential test of two builds of scenejobs: scenes of the Draw batch job.
#include <algorithm>
#include <climits>

#include "differential.h"
#include "draw_batch_scene.h"

namespace differential {
namespace {

using Fill = std::function<void(Input&, int64_t, unsigned char*)>;

// The closure holds count and scale by value, so it stays valid once stored in a plan after this
// call. Count is in floats, so it must be a quarter of the element size: 16 for a 64-byte matrix.
Fill floats(size_t count, float scale) {
  return [=](Input& in, int64_t, unsigned char* p) { fillFloats(in, p, count, scale); };
}

// Draws one T per element and copies its bytes, so p needs no alignment. T must be as wide as the
// elementSize passed to add, since the copy length is sizeof v: int32_t goes with 4, uint64_t with
// 8.
template <typename T>
Fill integers(std::function<T(Input&)> draw) {
  return [=](Input& in, int64_t, unsigned char* p) {
    const T v = draw(in);
    std::memcpy(p, &v, sizeof v);
  };
}

}  // namespace

// Draws from the input happen in a set sequence, so moving, adding or removing one changes the
// scene that a saved input replays to.
void drawBatchScene(Input& in, Scene& s) {
  s.job = "draw_batch";
  s.module = drawBatchModule;
  s.mayAlias = true;

  HostDrawBatchJob record{};
  std::memset(record.hostBlock, 0xA5, sizeof record.hostBlock);
  record.hostGap0 = record.hostGap1 = 0xFFFFFFFFu;
  fillFloats(in, reinterpret_cast<unsigned char*>(record.viewerPosition), 3, 8.0f);
  const uint32_t maskKind = in.below(3);
  // The first word is widened before the shift, because shifting a 32-bit value by 32 is
  // undefined. Kind 0 sets all bits and kind 2 sets none.
  record.acceptMask = maskKind == 0 ? ~0ull : maskKind == 1 ? uint64_t{in.word()} << 32 | in.word() : 0;
  const uint32_t groupKind = in.below(3);
  record.acceptGroups = groupKind == 0 ? ~0u : groupKind == 1 ? in.word() : 0;
  record.distanceLimit = in.chance(30) ? in.value(64.0f) : 100.0f;
  // The draw is 0 to 6, and both 0 and 6 land in default, so small counts come up for two of the
  // seven values.
  switch (in.below(7)) {
    case 1: record.candidateCount = in.between(200, 800); break;  // several batches
    case 5: record.candidateCount = in.between(60, 120); break;   // both sides of the fast path's threshold
    // One below, at and one above a multiple of 250: 249, 250, 251, 499, 500 or 501.
    case 2: record.candidateCount = 250 * in.between(1, 2) + in.between(-1, 1); break;
    case 3: record.candidateCount = in.chance(50) ? 0 : -in.between(1, 3); break;
    case 4: record.candidateCount = in.chance(50) ? INT_MAX : INT_MIN; break;
    default: record.candidateCount = in.between(1, 40);
  }
  // Copied out of the record because the itemSpheres fill captures it and is kept in a plan, while
  // record is local to this function.
  const float viewer[3] = {record.viewerPosition[0], record.viewerPosition[1], record.viewerPosition[2]};
  // Takes a byte copy, so a field of record set after this line would not reach the scene.
  s.record.assign(reinterpret_cast<unsigned char*>(&record), reinterpret_cast<unsigned char*>(&record + 1));

  // The job reads candidates at visit numbers below both candidateCount and the end of their
  // window, and writes instances and batches below those counts: so with that window bounded
  // and both fields guarded, the candidate storage bounds every output index. Item indices come
  // from the candidates, which an output may overwrite, so the item arrays' windows are bounded.
  const int32_t items = in.chance(20) ? in.between(13, 64) : in.chance(5) ? 0 : in.between(1, 12);
  // Storage is capped apart from the count: INT_MAX stores 800 candidates, 250 stores 250, and a
  // zero or negative count still stores 0 to 3.
  const int32_t stored = record.candidateCount > 0 ? std::min(record.candidateCount, 800) : static_cast<int32_t>(in.below(4));
  s.guarded.emplace_back(offsetof(HostDrawBatchJob, candidateCount), 4);
  // The natural length ends at hi: with 5 items, hi is 8 and the length 9, while hi of -1 gives 0.
  // Some lengths are drawn from -2 to natural + 2 instead, so they can disagree with the reach.
  // Arrays that are only read also get a bounded window and a guard on the eight bytes from
  // minIndex.
  auto add = [&](const char* name, size_t field, size_t size, int64_t lo, int64_t hi, bool written, Fill fill) {
    ArrayPlan a;
    a.name = name;
    a.field = field;
    a.elementSize = size;
    a.reachLo = lo;
    a.reachHi = hi;
    a.written = written;
    a.boundedWindow = !written;
    const int32_t natural = static_cast<int32_t>(std::max<int64_t>(0, hi + 1));
    a.length = in.chance(15) ? in.bound(-2, natural + 2) : natural;
    a.fill = std::move(fill);
    if (!written) s.guarded.emplace_back(field + offsetof(HostJobArray, minIndex), 8);
    s.add(std::move(a));
  };
  // Matches the highest stray candidate below, as the -4 passed as lo matches the lowest; change
  // the two places together.
  const int32_t itemHi = items + 3;
  // Per scene, how often a candidate names an item outside the items (and fails the checks).
  static const uint32_t strayChance[] = {0, 1, 10};
  const uint32_t stray = strayChance[in.below(3)];
  // With no items, max keeps the argument of below at 1, so the ordinary draw names item 0.
  add("candidates", offsetof(HostDrawBatchJob, candidates), 4, 0, stored - 1, false, integers<int32_t>([items, stray](Input& in) {
        return in.chance(stray) ? in.bound(-4, items + 3) : static_cast<int32_t>(in.below(std::max(1, items)));
      }));
  add("sourceMatrices", offsetof(HostDrawBatchJob, sourceMatrices), 64, -4, itemHi, false, floats(16, 8.0f));
  add("basisMatrices", offsetof(HostDrawBatchJob, basisMatrices), 64, -4, itemHi, false, floats(16, 2.0f));
  add("distanceSettings", offsetof(HostDrawBatchJob, distanceSettings), 8, -4, itemHi, false,
      [](Input& in, int64_t, unsigned char* p) {
        // Braced initialisers are evaluated left to right, so the first float takes its draws
        // before the second.
        const float d[2] = {in.chance(30) ? in.value(256.0f) : 10.0f + in.value(8.0f), in.chance(40) ? in.value(1.0f) : 0.5f};
        std::memcpy(p, d, 8);
      });
  add("packedPairs", offsetof(HostDrawBatchJob, packedPairs), 8, -4, itemHi, false, floats(2, 8.0f));
  add("packedVectors", offsetof(HostDrawBatchJob, packedVectors), 16, -4, itemHi, false, floats(4, 8.0f));
  // The small range runs past 31, the last bit position of a 32-bit word.
  add("itemGroups", offsetof(HostDrawBatchJob, itemGroups), 4, -4, itemHi, false,
      integers<int32_t>([](Input& in) { return in.chance(30) ? static_cast<int32_t>(in.word()) : in.between(0, 40); }));
  add("itemMasks", offsetof(HostDrawBatchJob, itemMasks), 8, -4, itemHi, false, integers<uint64_t>([](Input& in) {
        return in.chance(40) ? uint64_t{in.word()} << 32 | in.word() : uint64_t{1} << in.below(64);
      }));
  add("fadeWeights", offsetof(HostDrawBatchJob, fadeWeights), 4, -4, itemHi, false, floats(1, 2.0f));
  add("itemSpheres", offsetof(HostDrawBatchJob, itemSpheres), 16, -4, itemHi, false,
      [viewer](Input& in, int64_t, unsigned char* p) {
        // Near the viewer, so that the distance test passes as well as fails.
        float sphere[4];
        for (int k = 0; k < 3; ++k) sphere[k] = in.chance(20) ? in.value(64.0f) : viewer[k] + in.value(8.0f);
        sphere[3] = in.value(4.0f);
        std::memcpy(p, sphere, 16);
      });
  add("itemTags", offsetof(HostDrawBatchJob, itemTags), 4, -4, itemHi, false,
      integers<uint32_t>([](Input& in) { return in.chance(50) ? in.word() : in.below(1u << 25); }));
  // The output fills take nothing from the input, so growing an output array does not shift later
  // draws.
  const Fill untouched = [](Input&, int64_t, unsigned char* p) { std::memcpy(p, &DrawBatchScene::untouched, 4); };
  const Fill untouchedMatrix = [](Input&, int64_t, unsigned char* p) {
    for (int k = 0; k < 16; ++k) std::memcpy(p + 4 * k, &DrawBatchScene::untouched, 4);
  };
  const Fill untouchedPair = [](Input&, int64_t, unsigned char* p) {
    const int32_t pair[2] = {-7, -7};
    std::memcpy(p, pair, 8);
  };
  add("instanceMatrices", offsetof(HostDrawBatchJob, instanceMatrices), 64, 0, stored - 1, true, untouchedMatrix);
  add("packedMatrices", offsetof(HostDrawBatchJob, packedMatrices), 64, 0, stored - 1, true, untouchedMatrix);
  add("instanceTags", offsetof(HostDrawBatchJob, instanceTags), 4, 0, stored - 1, true, untouched);
  // The highest index is stored / 250 + 1: 800 candidates give 4, thus five elements, and 3
  // candidates give 1, thus two.
  add("batches", offsetof(HostDrawBatchJob, batches), 8, 0, stored / 250 + 1, true, untouchedPair);
  add("batchCount", offsetof(HostDrawBatchJob, batchCount), 4, 0, 0, true, untouched);
}

}  // namespace differential
