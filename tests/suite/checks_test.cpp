// Window checks and their report texts, safety checks and their version masks, view index checks.
#include <climits>

#include "box_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// Reports about depthRanges: its length and window are free, the flat index reaches it unchanged.
// Every check asks the host: the box's read check runs, and the report comes before the write check.
struct DepthWindowCase {
  int32_t length, lo, hi, index;
  std::string message;
};

TEST_F(Checks, OutputWindowReportsPlainOrRestrictedText) {
  const DepthWindowCase cases[] = {
      {10, 0, 9, 10, plain(10, 10)},         // beyond the whole window
      {10, 3, 3, 4, restricted(4, 3, 3)},    // inside the array, outside a narrowed window
      {10, 3, 3, 10, plain(10, 10)},         // at the length: the plain text, though the window is narrowed
      {10, 3, 3, 12, plain(12, 10)},         // beyond the length wins over the narrowed window
      {10, 0, 8, 9, restricted(9, 0, 8)},    // [0, 8] is restricted: only [0, length - 1] is whole
      {10, 3, 3, 2, restricted(2, 3, 3)},
  };
  for (const auto& c : cases) {
    host().reset();
    BoxDepthScene scene(10, 20);
    askHostAtEveryAccess(scene);
    scene.record.depthRanges = scene.depths.view(c.lo, c.hi);
    scene.record.depthRanges.length = c.length;
    EXPECT_EQ(scene.runRange(c.index, c.index + 1), outOfRange(c.message)) << c.index;
    EXPECT_EQ(scene.depths.elements[c.index][0], -7.0f) << "nothing written at " << c.index;
    EXPECT_EQ(recordedCalls(false), (Calls{"GetWorkStealingRange", "Patch", "CheckRead", "burst_abort"})) << c.index;
  }
}

// Negative indices reach the boxes array first: the flat index split keeps their sign.
TEST_F(Checks, NegativeAndExtremeIndicesAreWrittenInFull) {
  // Flat index -1 over 10 boxes is view 0, box -1: the whole window makes it the plain text.
  BoxDepthScene whole(10);
  EXPECT_EQ(whole.runRange(-1, 0), outOfRange(plain(-1, 10)));

  // With no boxes every flat index is box i of view 0; INT_MIN is written with all its digits.
  BoxDepthScene empty(0, 4);
  EXPECT_EQ(empty.runRange(0, 1), outOfRange(plain(0, 0)));
  EXPECT_EQ(empty.runRange(INT_MIN, INT_MIN + 1), outOfRange(plain(INT_MIN, 0)));

  // A length of INT_MIN: index 5 is not below it, so the text is the plain one.
  BoxDepthScene odd(8);
  odd.record.items = odd.boxes.view(6, 6);
  odd.record.items.length = INT_MIN;
  EXPECT_EQ(odd.runRange(5, 6), outOfRange(plain(5, INT_MIN)));
}

// A box window that reaches below zero lets a negative flat index on to the later checks.
TEST_F(Checks, NegativeIndexReachesOutputAndViewChecks) {
  BoxDepthScene scene(13, 20);
  auto shifted = scene.boxes.view(-3, 9);
  shifted.buffer = scene.boxes.elements.data() + 3;
  shifted.length = 10;
  scene.record.items = shifted;
  scene.record.depthRanges = scene.depths.view(3, 3);
  scene.record.depthRanges.length = 10;
  EXPECT_EQ(scene.runRange(-2, -1), outOfRange(restricted(-2, 3, 3)));

  // -13 over 10 boxes is view -1, box -3.
  EXPECT_EQ(scene.runRange(-13, -12), outOfRange("Index -1 is out of range of 2."));
}

TEST_F(Checks, ViewIndexReports) {
  BoxDepthScene three(3, 8);
  EXPECT_EQ(three.runRange(0, 7), outOfRange("Index 2 is out of range of 2."));
  for (int i = 0; i < 6; ++i) EXPECT_NE(three.depths.elements[i][0], -7.0f) << "flat index " << i << " ran";
  EXPECT_EQ(three.depths.elements[6][0], -7.0f);

  // One box of length -1: INT_MIN / -1 wraps to INT_MIN as on the target, leaving box 0.
  BoxDepthScene negative(1, 4);
  negative.record.items = negative.boxes.view(0, 0);
  negative.record.items.length = -1;
  EXPECT_EQ(negative.runRange(INT_MIN, INT_MIN + 1), outOfRange("Index -2147483648 is out of range of 2."));
}

// Version word bits against the read mask 0xFFFFFFF9 and the write mask 0xFFFFFFFA.
TEST_F(Checks, SafetyChecksCallTheHostOnlyWhenMaskedVersionsDiffer) {
  struct Case {
    uint32_t differingBit;
    bool readCalls, writeCalls;
  } cases[] = {{0, true, false}, {1, false, true}, {2, false, false}, {3, true, true}, {31, true, true}};
  for (const auto& c : cases) {
    host().reset();
    BoxDepthScene scene(1);
    scene.boxes.setIssuedVersion(0x40);
    scene.depths.setIssuedVersion(0x40);
    scene.boxes.versionWord() = 0x40u ^ (1u << c.differingBit);
    scene.depths.versionWord() = 0x40u ^ (1u << c.differingBit);
    scene.refreshViews();
    ASSERT_EQ(scene.runRange(0, 1), std::nullopt);
    std::vector<std::string> expected = {"GetWorkStealingRange 0 1", "Patch 0 1"};
    if (c.readCalls) expected.push_back("CheckRead " + std::to_string(scene.boxes.tag()) + " 64");
    if (c.writeCalls) expected.push_back("CheckWrite " + std::to_string(scene.depths.tag()) + " 64");
    expected.push_back("GetWorkStealingRange 0 1");
    EXPECT_EQ(recordedCalls(), expected) << "bit " << c.differingBit;
  }
}

TEST_F(Checks, DeniedSafetyChecksEndTheJobBeforeTheStore) {
  for (bool denyRead : {true, false}) {
    host().reset();
    BoxDepthScene scene(1);
    scene.setBox(0, {0, 0, -10}, {1, 2, 3});
    askHostAtEveryAccess(scene);
    (denyRead ? host().denyReadTags : host().denyWriteTags).push_back(denyRead ? scene.boxes.tag() : scene.depths.tag());
    EXPECT_EQ(scene.runRange(0, 1), deniedAccess);
    EXPECT_EQ(scene.depths.elements[0][0], -7.0f);
    EXPECT_EQ(recordedCalls(false).back(), denyRead ? "CheckRead" : "CheckWrite");
  }
}

}  // namespace
}  // namespace suite
