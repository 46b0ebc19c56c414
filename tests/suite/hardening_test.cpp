// The Windows DLL's hardening as the substitute host's loader sets it up: every indirect call
// of every job goes through the Control Flow Guard check (in the build with the guard), and a
// stack overwrite ends the process in the platform's fail-fast.
#include <csignal>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "draw_batch_scene.h"
#include "guard_check.h"
#include "pe_loader.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// The names the host records its calls under, in binding order.
const char* const recordedNames[SCENEJOBS_HOST_FUNCTION_COUNT] = {
    "burst_abort",   "GetSortedToUserIndex", "GetSortedTransformAccess", "GetWorkStealingRange",
    "Patch",         "GetPosition",          "GetRotation",              "GetLocalScale",
    "GetLocalToWorldMatrix", "CheckRead",    "CheckWrite"};

// The checked targets, as the names of the host functions they are.
Calls checkedTargets() {
  Calls out;
  for (const void* target : loggedGuardTargets()) {
    std::string name = "a function of the library";
    for (int i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i)
      if (resolveHostFunction(hostFunctionNames[i]) == target) name = recordedNames[i];
    out.push_back(name);
  }
  return out;
}

TEST_F(Hardening, EveryIndirectCallOfEachJobGoesThroughTheGuardCheck) {
  // The loader installs the check in every DLL that asks for the guard; the artefact check
  // holds scenejobs_cfg.dll to asking.
  const PeImage* image = library().peImage();
  if (image == nullptr || !peGuardInstalled(image)) GTEST_SKIP() << "not a DLL built with Control Flow Guard";
  // Scenes that call every host function their job uses: each access asks the host, items
  // move, and the Box run ends in a view index report (flat index 6 of 3 boxes).
  BoxDepthScene box(3);
  askHostAtEveryAccess(box);
  ConeDepthScene cone(3);
  askHostAtEveryAccess(cone);
  TransformSyncScene transforms(3);
  askHostAtEveryAccess(transforms);
  for (size_t u = 0; u < 3; ++u) transforms.live(u).position[0] = 1.0f + static_cast<float>(u);
  DrawBatchScene draw(3, 3);
  askHostAtEveryAccess(draw);
  const std::pair<const char*, std::function<void()>> runs[] = {
      {"Box depth range", [&] { box.runRange(0, 7); }},
      {"Cone depth range", [&] { cone.runRange(0, 6); }},
      {"Transform sync", [&] { transforms.runAll(); }},
      {"Draw batch", [&] { draw.run(); }},
  };
  for (const auto& [job, run] : runs) {
    host().reset();
    logGuardTargets(true);
    const uint64_t checksBefore = guardChecks();
    run();
    const Calls checked = checkedTargets();
    logGuardTargets(false);
    EXPECT_GT(host().calls.size(), 3u) << job;
    // Each host call was checked just before it, and nothing else was called indirectly.
    EXPECT_EQ(checked, recordedCalls(false)) << job;
    EXPECT_EQ(guardChecks() - checksBefore, checked.size()) << job;
  }
}

#if defined(__aarch64__)
// A host function that overwrites the library's stack: the range function, which gets the
// addresses of the entry's range bounds, finds the cookie of that frame above them and changes it.
uint64_t frameCookie = 0;
uint32_t overwritingRange(void*, int32_t, int32_t* begin, int32_t* end) {
  const uintptr_t from = reinterpret_cast<uintptr_t>(end) & ~uintptr_t{7};
  for (uintptr_t at = from; at < from + 512; at += 8) {
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const void*>(at), 8);
    if (word == frameCookie) {
      word = ~word;
      std::memcpy(reinterpret_cast<void*>(at), &word, 8);
      break;
    }
  }
  *begin = *end = 0;
  return 0;  // no work: the entry returns at once and checks its cookie
}
void* overwritingResolver(const char* name) {
  if (std::string(name) == "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange")
    return reinterpret_cast<void*>(&overwritingRange);
  return resolveHostFunction(name);
}

// The platform's fail-fast is brk #0xF003 with the reason in x0; the child reports both.
void reportTrap(int, siginfo_t*, void* context) {
  const auto& registers = static_cast<const ucontext_t*>(context)->uc_mcontext;
  uint32_t instruction;
  std::memcpy(&instruction, reinterpret_cast<const void*>(registers.pc), 4);
  char text[64];
  const int n = std::snprintf(text, sizeof text, "trap: brk #0x%x, x0 = %llu\n", (instruction >> 5) & 0xFFFF,
                              static_cast<unsigned long long>(registers.regs[0]));
  (void)!write(2, text, static_cast<size_t>(n));
  _exit(3);
}

TEST_F(Hardening, AStackOverwriteEndsInTheFailFast) {
  const PeImage* image = library().peImage();
  if (image == nullptr) GTEST_SKIP() << "stack cookies are the DLL's";
  const uint64_t* cookie = peSecurityCookie(image);
  ASSERT_NE(cookie, nullptr);
  frameCookie = *cookie;
  EXPECT_EQ(frameCookie >> 48, 0u);  // as the platform sets it
  EXPECT_NE(frameCookie, 0x00002B992DDFA232u);
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_sigaction = reportTrap;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGTRAP, &action, nullptr);
        library().initialize(&overwritingResolver);
        BoxDepthScene scene(1);
        callEntry(scene.entry, &scene.record, nullptr, nullptr, nullptr, 0);
        std::exit(0);  // not reached
      },
      ::testing::ExitedWithCode(3), "trap: brk #0xf003, x0 = 2\n");  // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
}
#endif

}  // namespace
}  // namespace suite
