// The floating-point environment: a job runs in the library's own whatever the worker's. The
// host calls that may leave the job (burst_abort and both safety checks) see the caller's, all
// others the library's, and the worker has its own back however the job ends, with its status
// flags and those the job raised. That the results are the same in every environment shows in
// the whole suite's runs per mode (ctest *.float-mode.*) and in the determinism run, on every
// artefact.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "box_depth_scene.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// The register each mode gives a worker, and the one the library runs a job in: round to
// nearest, no flushing, NaNs propagated, no exception trapping.
struct ExpectedControls {
  const char* mode;
  uint64_t caller, library;
};

#if defined(__x86_64__)
// MXCSR without its status flags (bits 5:0), which arithmetic sets. A worker starts at 0x1F80.
uint64_t controls(uint64_t value) { return value & ~uint64_t{0x3F}; }
constexpr uint64_t divideByZeroFlag = 0x04, inexactFlag = 0x20;
const ExpectedControls expectedControls[] = {
    {"default", 0x1F80, 0x1F80},     {"ftz-daz", 0x9FC0, 0x1F80},     {"ftz", 0x9F80, 0x1F80},
    {"daz", 0x1FC0, 0x1F80},         {"down", 0x3F80, 0x1F80},        {"up", 0x5F80, 0x1F80},
    {"toward-zero", 0x7F80, 0x1F80}, {"ftz-daz-up", 0xDFC0, 0x1F80},  {"traps", 0x1900, 0x1F80},
    {"all-traps", 0x0000, 0x1F80},
};
#else
// FPCR; the status flags are in FPSR. A worker starts at 0.
uint64_t controls(uint64_t value) { return value; }
constexpr uint64_t divideByZeroFlag = 0x02, inexactFlag = 0x10;
const ExpectedControls expectedControls[] = {
    {"default", 0x00000000, 0},    {"fz", 0x01000000, 0},   {"fz-dn", 0x03000000, 0},
    {"dn", 0x02000000, 0},         {"fz16", 0x00080000, 0}, {"down", 0x00800000, 0},
    {"up", 0x00400000, 0},         {"toward-zero", 0x00C00000, 0}, {"fz-dn-down", 0x03800000, 0},
    {"traps", 0x00009F00, 0},
};
#endif

const ExpectedControls& expectedFor(const FloatMode& mode) {
  for (const ExpectedControls& e : expectedControls)
    if (std::strcmp(e.mode, mode.name) == 0) return e;
  ADD_FAILURE() << "no expected controls for mode " << mode.name;
  return expectedControls[0];
}

// The caller's register as the worker holds it: qemu's Arm cores implement no trapping and keep
// the trap enables at zero.
uint64_t callerAsHeld(const ExpectedControls& e) {
#if defined(__aarch64__)
  if (std::getenv("SCENEJOBS_EMULATED") != nullptr) return e.caller & ~uint64_t{0x9F00};
#endif
  return e.caller;
}

// The host functions that may leave the job without returning into the library.
bool mayLeaveTheJob(const std::string& function) {
  return function == "burst_abort" || function == "CheckRead" || function == "CheckWrite";
}

// Every host call of the run saw the caller's controls if it may leave the job and the
// library's otherwise, and the worker had its own when the entry had returned or been left,
// with the flag it had raised before the call still raised.
void expectEnvironments(const FloatMode& mode, const std::string& name) {
  const ExpectedControls& expected = expectedFor(mode);
  ASSERT_FALSE(host().entryFloatControls.empty()) << name;
  ASSERT_FALSE(host().calls.empty()) << name;
  for (const HostState::EntryFloatControl& entry : host().entryFloatControls) {
    EXPECT_EQ(controls(entry.set), callerAsHeld(expected)) << name;
    EXPECT_EQ(controls(entry.after), callerAsHeld(expected)) << name;
    EXPECT_EQ(entry.statusAfter & divideByZeroFlag, divideByZeroFlag) << name;
    for (const HostCall& call : host().calls) {
      const uint64_t seen = mayLeaveTheJob(call.function) ? callerAsHeld(expected) : expected.library;
      EXPECT_EQ(controls(call.floatControl), seen) << name << " " << call.function;
    }
  }
}

// A fresh run in `mode`, with the divide-by-zero flag raised on the worker and no other.
void startRun(const FloatMode& mode, AbortExit exit = AbortExit::jump) {
  host().reset();
  host().floatMode = &mode;
  host().abortExit = exit;
  writeFloatStatus(divideByZeroFlag);
}

// Two boxes whose depths differ under directed rounding (1 + 1e-8, which is inexact) and under
// flushing (a subnormal centre), and safety checks that all call the host. The depths are
// computed after the read check has returned, and stored after the write check has.
void prepareBoxes(BoxDepthScene& scene) {
  scene.setBox(0, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1e-8f});
  scene.setBox(1, {0.0f, 0.0f, 1e-39f}, {0.0f, 0.0f, 0.0f});
  askHostAtEveryAccess(scene);
}

TEST_F(FloatEnvironment, OnlyTheCallsThatMayLeaveSeeTheCallersAndTheArithmeticIsTheLibrarys) {
  std::vector<Interval> defaultDepths;
  Calls defaultCalls;
  for (const FloatMode& mode : floatModes()) {
    // Ranges, patches and both safety checks, each of which returns. The job's inexact
    // arithmetic raises its flag on the worker, beside the one the worker had.
    startRun(mode);
    BoxDepthScene boxes(2);
    prepareBoxes(boxes);
    EXPECT_EQ(boxes.runAll(), std::nullopt) << mode.name;
    expectEnvironments(mode, std::string(mode.name) + " box");
    EXPECT_EQ(host().entryFloatControls[0].statusAfter & inexactFlag, inexactFlag) << mode.name;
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
    startRun(mode);
    TransformSyncScene items(3);
    items.dirtyFlags.elements.assign(3, 1);
    EXPECT_EQ(items.runAll(), std::nullopt) << mode.name;
    expectEnvironments(mode, std::string(mode.name) + " transform");
  }
  writeFloatStatus(0);
}

// Each way a job can be left: burst_abort (a report of a depth job, or Transform sync's report
// from inside its per-item step) or a safety check that refuses, through either exit of the
// host. The leaving call sees the caller's controls, and so does the worker afterwards.
TEST_F(FloatEnvironment, AJobLeftByTheHostLeavesTheCallersValue) {
  enum class Leave { report, transformReport, refusedRead, refusedWrite };
  const struct {
    const char* name;
    Leave leave;
    const char* lastCall;
  } cases[] = {
      {"report", Leave::report, "burst_abort"},
      {"transform report", Leave::transformReport, "burst_abort"},
      {"refused read check", Leave::refusedRead, "CheckRead"},
      {"refused write check", Leave::refusedWrite, "CheckWrite"},
  };
  for (const FloatMode& mode : floatModes()) {
    for (const auto& c : cases) {
      for (AbortExit exit : {AbortExit::jump, AbortExit::unwind}) {
        const std::string name = std::string(mode.name) + " " + c.name + (exit == AbortExit::jump ? " jump" : " unwind");
        startRun(mode, exit);
        std::optional<Failure> failure;
        if (c.leave == Leave::transformReport) {
          TransformSyncScene items(3);
          items.set.sortedAccess[1].hierarchy = 0;
          failure = items.runAll();
        } else {
          BoxDepthScene scene(4, 2);
          prepareBoxes(scene);
          if (c.leave == Leave::report) scene.record.depthRanges = scene.depths.view(0, 0);  // index 1 is outside
          if (c.leave == Leave::refusedRead) host().denyReadTags.push_back(scene.boxes.tag());
          if (c.leave == Leave::refusedWrite) host().denyWriteTags.push_back(scene.depths.tag());
          failure = scene.runRange(1, 2);
        }
        ASSERT_NE(failure, std::nullopt) << name;
        ASSERT_EQ(host().entryFloatControls.size(), 1u) << name;
        EXPECT_EQ(host().calls.back().function, c.lastCall) << name;
        expectEnvironments(mode, name);
      }
    }
  }
  writeFloatStatus(0);
}

}  // namespace
}  // namespace suite
