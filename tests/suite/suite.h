// Shared test suite for scenejobs: runs against whichever library build SCENEJOBS_LIBRARY names.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "depth_range_scene.h"
#include "host.h"
#include "avx2_forms.h"

namespace testhost {
// Failure reports print as their type and text in test messages.
inline void PrintTo(const Failure& f, std::ostream* os) { *os << f.type << ": \"" << f.message << '"'; }
}  // namespace testhost

namespace suite {

using namespace testhost;

// Every test starts from a clean host state against the loaded, initialised library.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library::shared();  // the first use loads and initialises the library
    // A run that names a form takes it in every test, also after a test that loaded again.
    ASSERT_TRUE(applyFormFromEnvironment(library())) << "SCENEJOBS_FORM names a form this library does not have";
    host().reset();
  }
  Library& library() { return Library::shared(); }
  JobEntry entry(const char* moduleId) { return library().entry(moduleId); }
};

// One fixture per job and per shared mechanism, so that a test reads BoxDepth.GoldenIntervals
// and --gtest_filter=BoxDepth* selects everything about one job.
class LoadProtocol : public HostTest {};
class Frames : public HostTest {};
class Checks : public HostTest {};
class FloatEnvironment : public HostTest {};
class BoxDepth : public HostTest {};
class ConeDepth : public HostTest {};
class DrawBatch : public HostTest {};
class TransformSync : public HostTest {};
class Hardening : public HostTest {};  // the DLL's stack cookies and Control Flow Guard
class Forms : public HostTest {};
class MissingHostFunction : public HostTest {};  // a host function not provided, an abort that returns
class AbortUnwinding : public HostTest {};  // burst_abort unwinding to the host frame

// Tests that run the job on several threads go into the job's fixture ending in Parallel: the
// ThreadSanitizer build runs exactly these (--gtest_filter=*Parallel.*).
class BoxDepthParallel : public HostTest {};
class ConeDepthParallel : public HostTest {};
class TransformSyncParallel : public HostTest {};
class AbortUnwindingParallel : public HostTest {};

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float largest = std::numeric_limits<float>::max();

using Calls = std::vector<std::string>;

// The parts one after the other, for expected call sequences built from pieces.
inline Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The recorded host calls as "Function" or "Function a b" strings, for order checks.
inline Calls recordedCalls(bool withArguments = true) {
  Calls out;
  for (const HostCall& c : host().calls)
    out.push_back(withArguments ? c.function + " " + std::to_string(c.a) + " " + std::to_string(c.b) : c.function);
  return out;
}

// Makes every safety check of every array of the scene call the host, so that each access is
// recorded (a version word that differs from the view's version in bit 3, which both checks see).
template <typename Scene>
void askHostAtEveryAccess(Scene& scene) {
  scene.forEachArray([](const char*, auto& array, HostJobArray&) { array.versionWord() = 8; });
}

// The scene's array names by the tag that the safety checks hand to the host.
template <typename Scene>
std::map<uint32_t, std::string> arrayNames(Scene& scene) {
  std::map<uint32_t, std::string> names;
  scene.forEachArray([&](const char* name, auto& array, HostJobArray&) { names[array.tag()] = name; });
  return names;
}

// The two texts of an index outside its window: the plain one for a whole window or an index
// at or past the length, the restricted one for a narrowed window.
inline const char* const restrictedExplanation =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. "
    "You can use double buffering strategies to avoid race conditions due to reading & writing "
    "in parallel to the same elements from a job.";

inline std::string plain(int64_t index, int64_t length) {
  return "Index " + std::to_string(index) + " is out of range of '" + std::to_string(length) + "' Length.";
}
inline std::string restricted(int64_t index, int64_t lo, int64_t hi) {
  return "Index " + std::to_string(index) + " is out of restricted IJobParallelFor range [" + std::to_string(lo) +
         "..." + std::to_string(hi) + "] in ReadWriteBuffer.\n" + restrictedExplanation;
}

inline Failure outOfRange(const std::string& message) { return Failure{"System.IndexOutOfRangeException", message}; }

// What the substitute host raises when it denies a safety check.
inline const Failure deniedAccess{"System.InvalidOperationException",
                                  "The native container has been declared as [ReadOnly] or is being used by another job."};

// The two depth range jobs share their frame and their item and view checks, and so these tests.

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
