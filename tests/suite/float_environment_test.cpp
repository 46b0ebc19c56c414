// The floating-point environment: a job runs in the library's own whatever the worker's, and
// the worker gets its own back when the entry returns. That the results are the same in every
// environment shows in the whole suite's runs per mode (ctest *.float-mode.*) and in the
// determinism run, on every artefact.
#include <algorithm>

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

// Every host call of the run saw the library's value, and the worker had the one the host set
// when the entry had returned.
void expectLibraryInsideCallerAfter(const FloatMode& mode) {
  ASSERT_FALSE(host().entryFloatControls.empty()) << mode.name;
  for (const HostState::EntryFloatControl& entry : host().entryFloatControls) {
    EXPECT_EQ(controls(entry.after), controls(entry.set)) << mode.name;
    for (const HostCall& call : host().calls)
      EXPECT_EQ(controls(call.floatControl), libraryValue(entry.set)) << mode.name << " " << call.function;
  }
}

TEST_F(FloatEnvironment, HostFunctionsSeeTheLibrarysTheCallerGetsItsOwnBack) {
  for (const FloatMode& mode : floatModes()) {
    // Ranges, patches and both safety checks.
    host().reset();
    host().floatMode = &mode;
    BoxDepthScene boxes(5, 2);
    askHostAtEveryAccess(boxes);
    EXPECT_EQ(boxes.runAll(), std::nullopt);
    expectLibraryInsideCallerAfter(mode);
    const Calls calls = recordedCalls(false);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CheckRead"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CheckWrite"), calls.end());

    // The transform access functions and the getters.
    host().reset();
    host().floatMode = &mode;
    TransformSyncScene items(3);
    items.dirtyFlags.elements.assign(3, 1);
    EXPECT_EQ(items.runAll(), std::nullopt);
    expectLibraryInsideCallerAfter(mode);
  }
}

// A job left by burst_abort or by a safety check that refuses does not come back through the
// entry: the worker then holds the library's value, which the guide asks a host to replace
// where it catches the job's exception.
TEST_F(FloatEnvironment, AnAbortedJobLeavesTheLibrarysValue) {
  for (const FloatMode& mode : floatModes()) {
    for (bool refusedCheck : {false, true}) {
      host().reset();
      host().floatMode = &mode;
      BoxDepthScene scene(4, 2);
      askHostAtEveryAccess(scene);
      if (refusedCheck) {
        host().denyReadTags.push_back(scene.boxes.tag());
      } else {
        scene.record.depthRanges = scene.depths.view(0, 0);  // the write of index 1 is outside
      }
      ASSERT_NE(scene.runRange(1, 2), std::nullopt) << mode.name;
      ASSERT_EQ(host().entryFloatControls.size(), 1u);
      const uint64_t set = host().entryFloatControls[0].set;
      EXPECT_EQ(controls(host().entryFloatControls[0].after), libraryValue(set)) << mode.name;
      EXPECT_EQ(controls(host().calls.back().floatControl), libraryValue(set)) << mode.name << " " << host().calls.back().function;
    }
  }
}

}  // namespace
}  // namespace suite
