// The exports, the resolver calls of a load, and rebinding.
#include "box_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

TEST_F(LoadProtocol, ExportsAllThirteenEntries) {
  EXPECT_NE(library().find("burst.initialize"), nullptr);
  for (const char* id : moduleIds) {
    EXPECT_NE(library().find(id), nullptr) << id;
    EXPECT_NE(library().find((std::string("burst.initialize.externals.") + id).c_str()), nullptr) << id;
    EXPECT_NE(library().find((std::string("burst.initialize.statics.") + id).c_str()), nullptr) << id;
  }
}

TEST_F(LoadProtocol, LoadAsksForElevenNamesPerModuleInTableOrder) {
  library().initialize(&resolveHostFunction);
  const std::vector<std::string>& names = host().resolvedNames;
  ASSERT_EQ(names.size(), size_t{SCENEJOBS_JOB_COUNT} * SCENEJOBS_HOST_FUNCTION_COUNT);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], hostFunctionNames[i % SCENEJOBS_HOST_FUNCTION_COUNT]) << i;
}

TEST_F(LoadProtocol, EachBinderFillsTheWholeTable) {
  auto bind = reinterpret_cast<void (*)(Resolver)>(
      library().find((std::string("burst.initialize.externals.") + drawBatchModule).c_str()));
  ASSERT_NE(bind, nullptr);
  bind(&resolveHostFunction);
  ASSERT_EQ(host().resolvedNames.size(), size_t{SCENEJOBS_HOST_FUNCTION_COUNT});
  for (size_t i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i) EXPECT_EQ(host().resolvedNames[i], hostFunctionNames[i]);
}

// A second load with another resolver takes over every entry; loading again restores the first.
std::vector<std::string> secondAborts;
void secondAbort(const char* type, const char*) {
  secondAborts.emplace_back(type);
  // Leave through the host's real exit: burst_abort never returns into the library.
  reinterpret_cast<void (*)(const char*, const char*)>(resolveHostFunction("burst_abort"))(type, "second");
}
void* secondResolver(const char* name) {
  if (std::string(name) == "burst_abort") return reinterpret_cast<void*>(&secondAbort);
  return resolveHostFunction(name);
}

TEST_F(LoadProtocol, RebindingTakesTheResolversLatestAnswers) {
  // A view index report goes through whatever burst_abort is bound: flat index 6 over three
  // boxes is view 2.
  BoxDepthScene scene(3);
  auto runIndexSix = [&] { return scene.runRange(6, 7); };

  library().initialize(&secondResolver);
  secondAborts.clear();
  auto failure = runIndexSix();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "second");
  EXPECT_EQ(secondAborts.size(), 1u);

  library().initialize(&resolveHostFunction);
  failure = runIndexSix();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Index 2 is out of range of 2.");
  EXPECT_EQ(secondAborts.size(), 1u);
}

}  // namespace
}  // namespace suite
