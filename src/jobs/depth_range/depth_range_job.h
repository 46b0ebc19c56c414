// scenejobs depth range jobs: the record Box and Cone share, and the start of each step.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/accesses.h"
#include "checked/checked.h"
#include "checked/job_array.h"
#include "jobs/depth_range/view_pair.h"
#include "math/vector.h"

namespace sj {

// The jobs differ only in their items' type.
template <typename Item>
struct DepthRangeJobData {
  ViewPair views;
  ArrayOf<Item> items;        // N = length; read only
  ArrayOf<Vec2> depthRanges;  // (least, greatest depth) per flat index; written only
};
// Every ArrayOf is a JobArray, so one instance pins the layout of all.
static_assert(sizeof(DepthRangeJobData<uint8_t>) == 224, "DepthRangeJobData size");
static_assert(offsetof(DepthRangeJobData<uint8_t>, views) == 0x00, "views offset");
static_assert(offsetof(DepthRangeJobData<uint8_t>, items) == 0x80, "items offset");
static_assert(offsetof(DepthRangeJobData<uint8_t>, depthRanges) == 0xB0, "depthRanges offset");

// What a step of flat index i reaches, in the order it checks it: the item i - view * n, read
// (after its checks the view index is checked), and result i, written once the interval is
// known. The kernel reads a group of four items before it stores their four results.
template <typename Item>
struct DepthRangeAccesses {
  using Record = DepthRangeJobData<Item>;
  using Items = SJ_READS(Record, items, itemOfFlat);
  using Results = SJ_WRITES(Record, depthRanges, flat);
  static constexpr AccessList<Items, Results> inCheckOrder{};
  static constexpr bool storesAfterReads = true;
};

// The start of every step over two views: flat index i is split over the items' length, the
// item gets its checks, then the view index is checked. The view matrix and the item are read
// only after all three have passed; the step copies out what it needs of them.
struct ViewItem {
  const char* view;  // the Mat4
  const char* item;
};

template <typename Item>
inline ViewItem locateViewItem(const char* job, const CallerEnvironment& caller, int32_t i) {
  using Items = typename DepthRangeAccesses<Item>::Items;
  const char* items = job + Items::field.offset;
  const FlatIndex at = splitFlatIndex(i, readField(items, SJ_FIELD(JobArray, length)));
  checkAccess<Items>(job, caller, at.item);
  const char* view = viewMatrix(job + offsetof(DepthRangeJobData<Item>, views), caller, at.view);
  return ViewItem{view, elementAddress<Item>(items, at.item)};
}

// The step's last access: result i, checked, then stored.
template <typename Item>
inline void storeResult(const char* job, const CallerEnvironment& caller, int32_t i, const Vec2& result) {
  checkedStore<typename DepthRangeAccesses<Item>::Results>(job, caller, i, result);
}

}  // namespace sj
