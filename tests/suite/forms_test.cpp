// The x86_64 library's two forms of the cone kernel and the four-lane sine and cosine. The
// forms.* runs (tests/CMakeLists.txt) run this file and the cone tests under qemu-x86_64 with
// processor models with and without AVX2, and natively with each form forced, and say what
// they expect through the environment; without it these tests have nothing to check.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cone_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// "1" or "0": whether the processor model of this run has AVX2; unset outside the forms.* runs.
const char* processorHasAvx2() { return std::getenv("SCENEJOBS_PROCESSOR_HAS_AVX2"); }

// Sixteen cones and spheres: whole four-lane groups, so the range takes the kernel.
std::optional<Failure> runConeScene() {
  ConeDepthScene scene(16);
  for (int k = 0; k < 16; ++k)
    scene.setVolume(k, k % 3 == 0 ? hostSphere : hostCone, {0, 0, -10.0f - k}, {0, 0, -1}, 5, 10.0f + 9 * k);
  return scene.runAll();
}

TEST_F(Forms, LoadTakesTheAvx2FormsExactlyWhereTheProcessorRunsAvx2) {
  if (processorHasAvx2() == nullptr) GTEST_SKIP() << "not a forms run";
  bool* avx2 = avx2FormsFlag(library());
  ASSERT_NE(avx2, nullptr) << "the library has no choice of forms";
  *avx2 = !*avx2;  // so that the load must write it
  library().initialize(&resolveHostFunction);
  EXPECT_EQ(*avx2, std::strcmp(processorHasAvx2(), "1") == 0);
  EXPECT_EQ(runConeScene(), std::nullopt);
}

// The flag is what the kernel follows: the AVX2 form, forced on a processor without AVX2,
// dies at its first AVX2 instruction. So a run with the flag clear did run the baseline form.
TEST_F(Forms, TheKernelRunsTheFormTheFlagNames) {
  if (processorHasAvx2() == nullptr || std::strcmp(processorHasAvx2(), "0") != 0) GTEST_SKIP() << "needs a model without AVX2";
  bool* avx2 = avx2FormsFlag(library());
  ASSERT_NE(avx2, nullptr);
  ASSERT_FALSE(*avx2);
  EXPECT_EQ(runConeScene(), std::nullopt);
  EXPECT_EXIT(
      {
        *avx2 = true;
        runConeScene();
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGILL), "");
}

// A run that forces a form (SCENEJOBS_FORM) has it in every test.
TEST_F(Forms, TheForcedFormHolds) {
  const char* form = std::getenv("SCENEJOBS_FORM");
  if (form == nullptr) GTEST_SKIP() << "no form forced";
  bool* avx2 = avx2FormsFlag(library());
  ASSERT_NE(avx2, nullptr);
  EXPECT_EQ(*avx2, std::strcmp(form, "avx2") == 0);
}

}  // namespace
}  // namespace suite
