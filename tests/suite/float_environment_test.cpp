// The floating-point environment: a job runs in the library's own whatever the worker's. The
// host calls that may leave the job (burst_abort and both safety checks) see the caller's, all
// others the library's, and the worker has its own back however the job ends. That the results
// are the same in every environment shows in the whole suite's runs per mode (ctest
// *.float-mode.*) and in the determinism run, on every artefact.
#include <algorithm>
#include <cstring>

#include "box_depth_scene.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// The controls of a register value: on x86_64 MXCSR without its six status flags, which
// arithmetic sets.
uint64_t controls(uint64_t value) {
#if defined(__x86_64__)
  return value & ~uint64_t{0x3F};
#else
  return value;
#endif
}

// The library's controls for a caller's register: round to nearest, no flushing, NaNs
// propagated (and on x86_64 every exception masked); all else as the caller has it.
uint64_t libraryValue(uint64_t caller) {
#if defined(__x86_64__)
  return (controls(caller) & ~uint64_t{0xE040}) | 0x1F80;
#else
  return caller & ~uint64_t{0x03C80007};
#endif
}

// The host functions that may leave the job without returning into the library.
bool mayLeaveTheJob(const std::string& function) {
  return function == "burst_abort" || function == "CheckRead" || function == "CheckWrite";
}

// Every host call of the run saw the caller's controls if it may leave the job and the
// library's otherwise, and the worker had its own when the entry had returned or been left.
void expectEnvironments(const std::string& name) {
  ASSERT_FALSE(host().entryFloatControls.empty()) << name;
  ASSERT_FALSE(host().calls.empty()) << name;
  for (const HostState::EntryFloatControl& entry : host().entryFloatControls) {
    EXPECT_EQ(controls(entry.after), controls(entry.set)) << name;
    for (const HostCall& call : host().calls) {
      const uint64_t expected = mayLeaveTheJob(call.function) ? controls(entry.set) : libraryValue(entry.set);
      EXPECT_EQ(controls(call.floatControl), expected) << name << " " << call.function;
    }
  }
}

// Two boxes whose depths differ under directed rounding (1 + 1e-8) and under flushing (a
// subnormal centre), and safety checks that all call the host. The depths are computed after
// the read check has returned, and stored after the write check has.
void prepareBoxes(BoxDepthScene& scene) {
  scene.setBox(0, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1e-8f});
  scene.setBox(1, {0.0f, 0.0f, 1e-39f}, {0.0f, 0.0f, 0.0f});
  askHostAtEveryAccess(scene);
}

TEST_F(FloatEnvironment, OnlyTheCallsThatMayLeaveSeeTheCallersAndTheArithmeticIsTheLibrarys) {
  std::vector<Interval> defaultDepths;
  Calls defaultCalls;
  for (const FloatMode& mode : floatModes()) {
    // Ranges, patches and both safety checks, each of which returns.
    host().reset();
    host().floatMode = &mode;
    BoxDepthScene boxes(2);
    prepareBoxes(boxes);
    EXPECT_EQ(boxes.runAll(), std::nullopt) << mode.name;
    expectEnvironments(std::string(mode.name) + " box");
    const Calls calls = recordedCalls(false);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CheckRead"), calls.end());
    if (&mode == &floatModes()[0]) {
      defaultDepths = boxes.depths.elements;
      defaultCalls = calls;
    }
    EXPECT_EQ(std::memcmp(boxes.depths.elements.data(), defaultDepths.data(), sizeof(Interval) * defaultDepths.size()), 0)
        << mode.name;
    EXPECT_EQ(calls, defaultCalls) << mode.name;

    // The transform access functions and the getters.
    host().reset();
    host().floatMode = &mode;
    TransformSyncScene items(3);
    items.dirtyFlags.elements.assign(3, 1);
    EXPECT_EQ(items.runAll(), std::nullopt) << mode.name;
    expectEnvironments(std::string(mode.name) + " transform");
  }
}

// A job left by burst_abort (a report) or by a safety check that refuses, through either exit
// of the host: the leaving call sees the caller's controls, and so does the worker afterwards.
TEST_F(FloatEnvironment, AJobLeftByTheHostLeavesTheCallersValue) {
  enum class Leave { report, refusedRead, refusedWrite };
  const struct {
    const char* name;
    Leave leave;
    const char* lastCall;
  } cases[] = {
      {"report", Leave::report, "burst_abort"},
      {"refused read check", Leave::refusedRead, "CheckRead"},
      {"refused write check", Leave::refusedWrite, "CheckWrite"},
  };
  for (const FloatMode& mode : floatModes()) {
    for (const auto& c : cases) {
      for (AbortExit exit : {AbortExit::jump, AbortExit::unwind}) {
        const std::string name = std::string(mode.name) + " " + c.name + (exit == AbortExit::jump ? " jump" : " unwind");
        host().reset();
        host().floatMode = &mode;
        host().abortExit = exit;
        BoxDepthScene scene(4, 2);
        prepareBoxes(scene);
        if (c.leave == Leave::report) scene.record.depthRanges = scene.depths.view(0, 0);  // index 1 is outside
        if (c.leave == Leave::refusedRead) host().denyReadTags.push_back(scene.boxes.tag());
        if (c.leave == Leave::refusedWrite) host().denyWriteTags.push_back(scene.depths.tag());
        ASSERT_NE(scene.runRange(1, 2), std::nullopt) << name;
        ASSERT_EQ(host().entryFloatControls.size(), 1u) << name;
        EXPECT_EQ(host().calls.back().function, c.lastCall) << name;
        expectEnvironments(name);
      }
    }
  }
}

}  // namespace
}  // namespace suite
