// Shared test suite for scenejobs: a small scene for either depth range job and ways to run it.
#pragma once
#include <array>
#include <cstring>
#include <random>

#include "depth_range_records.h"
#include "suite.h"

namespace suite {

using Interval = std::array<float, 2>;
using Vec3f = std::array<float, 3>;

// Item is HostBox or HostVolume; both views start as the identity, results as -7.
template <typename Item>
struct DepthScene {
  HostArray<Item> items;
  HostArray<Interval> depths;
  HostDepthRangeJob record{};
  const char* module;

  DepthScene(const char* moduleId, size_t itemCount, size_t depthCount)
      : items(itemCount), depths(depthCount == SIZE_MAX ? 2 * itemCount : depthCount, Interval{-7.0f, -7.0f}),
        module(moduleId) {
    setIdentity(record.views[0]);
    setIdentity(record.views[1]);
    refreshViews();
  }
  DepthScene(const DepthScene&) = delete;

  // Whole windows over both arrays.
  void refreshViews() {
    forEachArray([](const char*, auto& array, HostJobArray& view) { view = array.view(); });
  }

  // f(name, array, its view in the record) for the two arrays, in record order.
  template <typename F>
  void forEachArray(F f) {
    f("items", items, record.items);
    f("depthRanges", depths, record.depthRanges);
  }

  // Runs the given flat indices as one range on one worker, windows narrowed as the policy says.
  std::optional<Failure> runRange(int32_t begin, int32_t end, const PatchPolicy* patch = nullptr) {
    host().scriptedRanges = {{{begin, end, 1}}};
    host().scriptedPosition = {0};
    auto f = callEntry(Library::shared().entry(module), &record, nullptr, const_cast<PatchPolicy*>(patch), nullptr, 0);
    host().scriptedRanges.clear();
    return f;
  }
  std::optional<Failure> runAll(int workers = 1, int32_t rangeSize = 1 << 30, const PatchPolicy* patch = nullptr) {
    ParallelRun run;
    run.workers = workers;
    run.total = static_cast<int32_t>(depths.elements.size());
    run.rangeSize = rangeSize;
    run.patch = patch;
    return runParallel(Library::shared().entry(module), &record, sizeof record, run);
  }
};

// Fills both views of `single` with random matrices, runs it on one worker, then runs copies on
// eight workers with small ranges and the engine's window patching: the results must be the
// same bytes.
template <typename Scene>
void expectParallelRunsMatchOneWorker(Scene& single, std::mt19937& random) {
  std::uniform_real_distribution<float> entry(-1, 1);
  for (auto& view : single.record.views)
    for (float& m : view) m = entry(random);
  host().recordCalls = false;
  ASSERT_EQ(single.runAll(), std::nullopt);
  for (int32_t rangeSize : {1, 7, 64}) {
    Scene parallel(single.items.elements.size());
    parallel.items.elements = single.items.elements;
    std::memcpy(parallel.record.views, single.record.views, sizeof single.record.views);
    parallel.refreshViews();
    host().recordCalls = false;
    ASSERT_EQ(parallel.runAll(8, rangeSize, &depthOutputPolicy), std::nullopt) << rangeSize;
    EXPECT_EQ(std::memcmp(parallel.depths.elements.data(), single.depths.elements.data(),
                          single.depths.elements.size() * sizeof(Interval)),
              0)
        << "range size " << rangeSize;
  }
}

// A patch that narrows the items to each flat range cuts off the items of view 1, which lie N
// below their flat indices: the window check reports it.
template <typename Scene>
void expectItemsNarrowedToTheRangeReported() {
  Scene scene(64);
  const PatchPolicy narrowItems{{offsetof(HostDepthRangeJob, items)}};
  const auto failure = scene.runAll(4, 16, &narrowItems);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("is out of restricted IJobParallelFor range"), std::string::npos)
      << failure->message;
}

}  // namespace suite
