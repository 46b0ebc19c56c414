// A host function the resolver did not provide, and an abort exit that returned: both end the
// process at once, with the platform's trap, instead of running on or jumping to address zero.
#include <sys/wait.h>

#include <csignal>

#include "depth_range_records.h"
#include "box_depth_records.h"
#include "suite.h"

namespace suite {
namespace {

const char* missingName = nullptr;
void* resolverWithoutOne(const char* name) {
  return std::string(name) == missingName ? nullptr : resolveHostFunction(name);
}

void returningAbort(const char*, const char*) {}
void* resolverWithReturningAbort(const char* name) {
  if (std::string(name) == "burst_abort") return reinterpret_cast<void*>(&returningAbort);
  return resolveHostFunction(name);
}

// A trap instruction (ud2 on x86_64, brk on Arm), not a fault at some address.
bool killedByTrap(int status) {
  return WIFSIGNALED(status) && (WTERMSIG(status) == SIGILL || WTERMSIG(status) == SIGTRAP);
}

// One Box scheduling whose index 2 makes a view index report.
void runBoxWithAViewIndexReport(Library& library) {
  HostArray<HostBox> boxes(1);
  HostArray<float> depths(6);
  HostDepthRangeJob record{};
  record.items = boxes.view();
  record.depthRanges = depths.view();
  host().scriptedRanges = {{{0, 3, 1}}};
  host().scriptedPosition = {0};
  callEntry(library.entry(boxDepthModule), &record, nullptr, nullptr, nullptr, 0);
}

TEST_F(MissingHostFunction, FirstCallThroughANullEntryEndsTheProcess) {
  for (const char* name : {"Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange", "burst_abort"}) {
    missingName = name;
    EXPECT_EXIT(
        {
          library().initialize(&resolverWithoutOne);
          runBoxWithAViewIndexReport(library());
          std::exit(0);  // not reached: the job must not run on
        },
        killedByTrap, "")
        << name;
  }
}

TEST_F(MissingHostFunction, AnAbortThatReturnsEndsTheProcess) {
  EXPECT_EXIT(
      {
        library().initialize(&resolverWithReturningAbort);
        runBoxWithAViewIndexReport(library());
        std::exit(0);
      },
      killedByTrap, "");
}

// Loading without a missing name still runs, so the stubs are only used for null answers.
TEST_F(MissingHostFunction, EveryNameAnsweredRunsAsBefore) {
  missingName = "";
  library().initialize(&resolverWithoutOne);
  HostArray<HostBox> boxes(1);
  HostArray<float> depths(4);  // two flat indices, two floats each
  HostDepthRangeJob record{};
  record.items = boxes.view();
  record.depthRanges = depths.view();
  host().scriptedRanges = {{{0, 2, 1}}};
  host().scriptedPosition = {0};
  EXPECT_EQ(callEntry(library().entry(boxDepthModule), &record, nullptr, nullptr, nullptr, 0), std::nullopt);
  library().initialize(&resolveHostFunction);
}

}  // namespace
}  // namespace suite
