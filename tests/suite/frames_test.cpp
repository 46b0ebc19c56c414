// The work-stealing and transform parallel-for frames, observed through the host calls they make.
#include "box_depth_scene.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

using Script = std::vector<std::array<int32_t, 3>>;  // (begin, end, more) answers

// Every array check calls the host, so each step shows up as one CheckRead and one CheckWrite.
TEST_F(Frames, WorkStealingPatchesEveryRangeAndRunsOnlyNonEmptyOnes) {
  struct Case {
    const char* name;
    // Once the answers run out, the next call reports no more work and is recorded with the bounds
    // still standing, which is why the last range appears twice in the expected calls.
    Script script;
    // Patch gets the range's begin and its length, end minus begin, so the inverted range 5 to 3
    // gives "Patch 5 -2".
    Calls calls;
  } cases[] = {
      {"no work", {}, {"GetWorkStealingRange 0 0"}},
      {"empty and inverted ranges",
       {{2, 2, 1}, {5, 3, 1}},
       {"GetWorkStealingRange 2 2", "Patch 2 0", "GetWorkStealingRange 5 3", "Patch 5 -2", "GetWorkStealingRange 5 3"}},
      {"two ranges",
       {{1, 3, 1}, {0, 1, 1}},
       {"GetWorkStealingRange 1 3", "Patch 1 2", "CheckRead", "CheckWrite", "CheckRead", "CheckWrite",
        "GetWorkStealingRange 0 1", "Patch 0 1", "CheckRead", "CheckWrite", "GetWorkStealingRange 0 1"}},
  };
  for (const auto& c : cases) {
    host().reset();
    // Two boxes give four flat indices, 0 to 3, so the non-empty scripted ranges stay inside the
    // items.
    BoxDepthScene scene(2);
    askHostAtEveryAccess(scene);
    EXPECT_EQ(scene.runScripted(c.script), std::nullopt);
    Calls calls = recordedCalls();
    // Cuts a check down to its function name, since its arguments include the array's tag; the
    // frame's calls keep their arguments for comparison.
    for (auto& call : calls)
      if (call.rfind("Check", 0) == 0) call = call.substr(0, call.find(' '));
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

TEST_F(Frames, TransformRejectsNullTransformArrayBeforeAnyHostCall) {
  unsigned char record[448] = {};
  EXPECT_EQ(callEntry(entry(transformSyncModule), record, nullptr, nullptr, nullptr, 0),
            (Failure{"System.ArgumentNullException", ""}));
  EXPECT_EQ(recordedCalls(false), Calls{"burst_abort"});
}

// A transform array of four sorted slots that map to user indices 7, 3, 5 and 1, so a test can
// tell a slot from the user index patched for it. The array handle and the access entries hold the
// address of the scene's own set, so a scene must stay where it was constructed.
struct TransformFrameScene {
  TransformSet set;
  HostTransformArray array{};
  HostRangeTable ranges;
  std::vector<int32_t> workerRanges;
  TransformSyncScene items{8};  // the record: user indices 0 to 7, all at rest

  explicit TransformFrameScene(int32_t mode) {
    set.sortedToUser = {7, 3, 5, 1};
    for (int i = 0; i < 4; ++i)
      set.sortedAccess.push_back(HostTransformAccess{reinterpret_cast<uint64_t>(&set), i, {0xEE, 1, 2, 3}});
    set.transforms = std::vector<HostTransform>(4, items.set.transforms[0]);
    array.arrayHandle = reinterpret_cast<uint64_t>(&set);
    array.schedulingMode = mode;
  }
  std::optional<Failure> run(int32_t jobIndex) {
    // Taken at each run because tests assign workerRanges after construction, which can move its
    // storage.
    ranges.workerRanges = workerRanges.data();
    return callEntry(Library::shared().entry(transformSyncModule), &items.record, &array, nullptr, &ranges, jobIndex);
  }
};

// The frame's own calls, without the getter calls of the item steps.
Calls frameCalls(bool withArguments = true) {
  Calls calls;
  for (const std::string& c : recordedCalls(withArguments))
    if (c.rfind("GetPosition", 0) != 0 && c.rfind("GetRotation", 0) != 0 && c.rfind("GetLocalScale", 0) != 0)
      calls.push_back(c);
  return calls;
}

TEST_F(Frames, TransformWorkStealingModeSkipsEmptyRangesWithoutPatching) {
  TransformFrameScene scene(1);
  // Slots 1 and 2 patch users 3 and 5 and slot 0 patches user 7, one element each; the empty range
  // 2 to 2 and the inverted 3 to 1 patch nothing.
  host().scriptedRanges = {{{2, 2, 1}, {1, 3, 1}, {3, 1, 1}, {0, 1, 1}}};
  host().scriptedPosition = {0};
  EXPECT_EQ(scene.run(0), std::nullopt);
  EXPECT_EQ(frameCalls(),
            (Calls{"GetSortedToUserIndex 0 0", "GetSortedTransformAccess 0 0",
                                      "GetWorkStealingRange 2 2", "GetWorkStealingRange 1 3", "Patch 3 1", "Patch 5 1",
                                      "GetWorkStealingRange 3 1", "GetWorkStealingRange 0 1", "Patch 7 1",
                                      "GetWorkStealingRange 0 1"}));
}

TEST_F(Frames, TransformFixedRangeModeTakesTheWorkerPair) {
  // Mode 1 alone steals work here; these other values, the negative one included, take the fixed
  // range.
  for (int32_t mode : {0, 2, -1}) {
    host().reset();
    TransformFrameScene scene(mode);
    // Begin and end pairs by job index: job 1 takes slots 1 to 3, which are users 3, 5 and 1, and
    // job 2 gets the inverted pair 3, 2.
    scene.workerRanges = {0, 0, 1, 4, 3, 2};
    EXPECT_EQ(scene.run(1), std::nullopt);
    EXPECT_EQ(frameCalls(), (Calls{"GetSortedToUserIndex 0 0", "GetSortedTransformAccess 0 0",
                                                         "Patch 3 1", "Patch 5 1", "Patch 1 1"}))
        << "mode " << mode;
    host().reset();
    EXPECT_EQ(scene.run(2), std::nullopt) << "an inverted pair returns after the two lookups";
    EXPECT_EQ(frameCalls(false),
              (Calls{"GetSortedToUserIndex", "GetSortedTransformAccess"}));
  }
}

}  // namespace
}  // namespace suite
