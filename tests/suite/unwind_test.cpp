// burst_abort leaving the job the way an engine does it: by unwinding through the library's
// frames to the host frame that called the export. Every kind of failure of every job, each
// reported as with the jump exit and unwound exactly once.
#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "draw_batch_failures.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// Each case starts from a clean host with the unwind exit.
void startCase() {
  host().reset();
  host().abortExit = AbortExit::unwind;
}

void expectUnwound(const std::optional<Failure>& failure, const Failure& expected, const std::string& name) {
  EXPECT_EQ(failure, expected) << name;
  EXPECT_EQ(host().unwoundAborts, 1) << name;
  EXPECT_EQ(host().unwindErrors, std::vector<std::string>{}) << name;
}

// Both depth range jobs share their frame, checks and scene.
struct DepthCase {
  const char* name;
  size_t items, depths;
  int32_t begin, end;
  bool narrowDepths, denyRead, denyWrite;
  Failure failure;
};
const DepthCase depthCases[] = {
    {"items: below the whole window", 10, 20, -1, 0, false, false, false,
     outOfRange(plain(-1, 10))},
    {"depthRanges: outside a narrowed window", 10, 20, 4, 5, true, false, false,
     outOfRange(restricted(4, 3, 3))},
    {"view index, after six finished items", 3, 8, 0, 7, false, false, false,
     outOfRange("Index 2 is out of range of 2.")},
    {"read of items denied", 1, 2, 0, 1, false, true, false, deniedAccess},
    {"write of depthRanges denied", 1, 2, 0, 1, false, false, true, deniedAccess},
};

template <typename Scene>
void expectDepthCasesUnwound(const char* job) {
  for (const DepthCase& c : depthCases) {
    startCase();
    Scene scene(c.items, c.depths);
    if (c.narrowDepths) scene.record.depthRanges = scene.depths.view(3, 3);
    scene.items.versionWord() = 8;  // both safety checks ask the host
    scene.depths.versionWord() = 8;
    if (c.denyRead) host().denyReadTags.push_back(scene.items.tag());
    if (c.denyWrite) host().denyWriteTags.push_back(scene.depths.tag());
    expectUnwound(scene.runRange(c.begin, c.end), c.failure, std::string(job) + ", " + c.name);
  }
}

TEST_F(AbortUnwinding, BoxDepthFailures) { expectDepthCasesUnwound<BoxDepthScene>("box depth"); }
TEST_F(AbortUnwinding, ConeDepthFailures) { expectDepthCasesUnwound<ConeDepthScene>("cone depth"); }

TEST_F(AbortUnwinding, DrawBatchFailures) {
  for (const DrawBatchFailureCase& c : drawBatchFailureCases) {
    startCase();
    DrawBatchFailureScene scene;
    c.setup(scene);
    expectUnwound(scene.run(), c.failure, c.name);
  }
}

// Item 1 of 3 is flagged, so its step runs to the last output before the failure it meets.
TEST_F(AbortUnwinding, TransformSyncFailures) {
  const struct {
    const char* name;
    void (*setup)(TransformSyncScene&);
    Failure failure;
  } cases[] = {
      {"positions: outside a narrowed window", [](TransformSyncScene& s) { s.record.positions.maxIndex = 0; },
       outOfRange(restricted(1, 0, 0))},
      {"boxSpheres: beyond the whole window",
       [](TransformSyncScene& s) {
         s.record.boxSpheres.length = 1;
         s.record.boxSpheres.maxIndex = 0;
       },
       outOfRange(plain(1, 1))},
      {"write of boxSpheres denied",
       [](TransformSyncScene& s) {
         s.boxSpheres.versionWord() = 8;
         host().denyWriteTags.push_back(s.boxSpheres.tag());
       },
       deniedAccess},
      {"transform access with no hierarchy", [](TransformSyncScene& s) { s.set.sortedAccess[1].hierarchy = 0; },
       Failure{"System.NullReferenceException", "The TransformAccess is not valid and points to an invalid hierarchy"}},
  };
  for (const auto& c : cases) {
    startCase();
    TransformSyncScene scene(3);
    scene.dirtyFlags.elements[1] = 1;
    c.setup(scene);
    expectUnwound(scene.runSorted(1, 2), c.failure, c.name);
  }

  startCase();
  TransformSyncScene scene(1);
  expectUnwound(callEntry(entry(transformSyncModule), &scene.record, nullptr, nullptr, nullptr, 0),
                Failure{"System.ArgumentNullException", ""}, "null transform array");
}

// Workers unwind on their own threads; a run without failure afterwards is untouched by it.
TEST_F(AbortUnwindingParallel, WorkersEachUnwindTheirOwnAbort) {
  startCase();
  BoxDepthScene scene(64);
  const PatchPolicy narrowItems{{offsetof(HostDepthRangeJob, items)}};
  const auto failure = scene.runAll(4, 16, &narrowItems);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("is out of restricted IJobParallelFor range"), std::string::npos) << failure->message;
  EXPECT_GE(host().unwoundAborts, 1);
  EXPECT_LE(host().unwoundAborts, 4);
  EXPECT_EQ(host().unwindErrors, std::vector<std::string>{});

  startCase();
  BoxDepthScene whole(64);
  EXPECT_EQ(whole.runAll(4, 16, &depthOutputPolicy), std::nullopt);
  EXPECT_EQ(host().unwoundAborts, 0);
}

}  // namespace
}  // namespace suite
