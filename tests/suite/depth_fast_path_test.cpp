// The depth range jobs take a range through an unchecked kernel only when every check of the
// range passes with no host call and no result store can change what the range reads; any other
// range runs index by index. These tests hold the two paths to the same outputs, reports and host
// calls: each scene runs as it is, and again with every safety check asking the host, which
// rules the kernel out and leaves the results alone.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <type_traits>

#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "suite.h"

namespace suite {
namespace {

// Floats the kernels must carry through exactly: zeros, subnormals, infinities, the largest
// finite values, quiet and signalling NaNs of both signs.
float oddOrOrdinary(std::mt19937& random, float ordinaryScale) {
  static const uint32_t odd[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000,
                                 0x7F7FFFFF, 0xFF7FFFFF, 0x7FC00000, 0xFFC12345, 0x7F800001, 0xFFA00000};
  if (random() % 6 == 0) return fromBits(odd[random() % (sizeof odd / sizeof odd[0])]);
  return std::uniform_real_distribution<float>(-ordinaryScale, ordinaryScale)(random);
}

void fillScene(BoxDepthScene& scene, std::mt19937& random, bool odd) {
  auto value = [&](float scale) { return odd ? oddOrOrdinary(random, scale) : std::uniform_real_distribution<float>(-scale, scale)(random); };
  for (size_t k = 0; k < scene.boxes.elements.size(); ++k)
    scene.setBox(k, {value(50), value(50), value(50)}, {value(5), value(5), value(5)});
  for (auto& view : scene.record.views)
    for (float& m : view) m = value(1);
}

void fillScene(ConeDepthScene& scene, std::mt19937& random, bool odd) {
  auto value = [&](float scale) { return odd ? oddOrOrdinary(random, scale) : std::uniform_real_distribution<float>(-scale, scale)(random); };
  const int32_t kinds[] = {hostCone, hostCone, hostSphere, 1};
  for (size_t k = 0; k < scene.volumes.elements.size(); ++k) {
    Vec3f axis{value(1), value(1), value(1)};
    const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length > 0 && std::isfinite(length))
      for (float& a : axis) a /= length;
    scene.setVolume(k, kinds[random() % 4], {value(50), value(50), value(50) - 60}, axis, std::abs(value(10)),
                    std::abs(value(180)));
  }
  for (auto& view : scene.record.views)
    for (float& m : view) m = value(1);
}

// Words that a case may put a version word and results into, side by side.
std::array<uint32_t, 32> sharedWords;

// What a run leaves: its report, host calls, and every byte a result store may reach.
struct RunTrace {
  std::optional<Failure> failure;
  Calls calls;
  std::vector<unsigned char> bytes;  // results, items, the views, the shared words
};

template <typename T>
void append(std::vector<unsigned char>& bytes, const T* data, size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), p, p + count * sizeof(T));
}

// Builds a scene of `items` items with set(scene) and runs flat indices [begin, end) as one
// range; with perIndex, the issued versions differ from the version words in bit 3, so that both
// safety checks ask the host at every access.
template <typename Scene>
RunTrace runScene(size_t items, size_t depths, const std::function<void(Scene&)>& set, int32_t begin, int32_t end,
                 bool perIndex) {
  Scene scene(items, depths);
  sharedWords.fill(0);
  set(scene);
  if (perIndex) {
    scene.record.items.version ^= 8;
    scene.record.depthRanges.version ^= 8;
  }
  host().reset();
  RunTrace outcome;
  outcome.failure = scene.runRange(begin, end);
  outcome.calls = recordedCalls(false);
  append(outcome.bytes, scene.depths.elements.data(), scene.depths.elements.size());
  append(outcome.bytes, scene.items.elements.data(), scene.items.elements.size());
  append(outcome.bytes, &scene.record.views[0][0], 32);
  append(outcome.bytes, sharedWords.data(), sharedWords.size());
  return outcome;
}

long countOf(const Calls& calls, const char* function) { return std::count(calls.begin(), calls.end(), function); }

// Runs the scene both ways and expects the same bytes and report; returns the run of the scene
// as it is.
template <typename Scene>
RunTrace expectSameAsPerIndex(const char* what, size_t items, size_t depths, const std::function<void(Scene&)>& set,
                           int32_t begin, int32_t end) {
  const RunTrace asIs = runScene<Scene>(items, depths, set, begin, end, false);
  const RunTrace perIndex = runScene<Scene>(items, depths, set, begin, end, true);
  EXPECT_TRUE(asIs.bytes == perIndex.bytes) << what;
  EXPECT_EQ(asIs.failure, perIndex.failure) << what;
  EXPECT_TRUE(begin >= end || perIndex.failure || countOf(perIndex.calls, "CheckRead") > 0)
      << what << ": the per-index run asked the host";
  return asIs;
}

// The calls without the safety checks, which only the per-index run with differing versions makes.
Calls withoutSafetyChecks(Calls calls) {
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c == "CheckRead" || c == "CheckWrite"; }),
              calls.end());
  return calls;
}

// Every range shape over both views (inside one view, across the boundary, single indices) and
// item counts around the four-lane groups, with ordinary and odd floats. A view holds every
// range length from 1 to 9, on both sides of the length below which a range runs index by
// index and with each remainder of a four-lane group.
template <typename Scene>
void expectRangesEqualThePerIndexPath() {
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 33}) {
    const int32_t total = static_cast<int32_t>(2 * n), half = static_cast<int32_t>(n);
    const std::array<int32_t, 2> ranges[] = {{0, total}, {0, half}, {half, total}, {half - 1, half + 1},
                                             {1, total - 1}, {total - 1, total}, {0, 1}};
    for (bool odd : {false, true})
      for (const auto& range : ranges) {
        if (range[0] >= range[1]) continue;
        const auto set = [&](Scene& scene) {
          std::mt19937 random(static_cast<uint32_t>(n * 131 + odd));
          fillScene(scene, random, odd);
        };
        const std::string what = "n " + std::to_string(n) + (odd ? " odd" : "") + " range [" +
                                 std::to_string(range[0]) + ", " + std::to_string(range[1]) + ")";
        const RunTrace asIs = expectSameAsPerIndex<Scene>(what.c_str(), n, SIZE_MAX, set, range[0], range[1]);
        EXPECT_EQ(asIs.failure, std::nullopt) << what;
        EXPECT_EQ(asIs.calls, (Calls{"GetWorkStealingRange", "Patch", "GetWorkStealingRange"})) << what;
      }
  }
}

// Ranges at the edges of the index space, empty and inverted ones, and ones that run past
// view 1 or start below 0: the same results, report and calls as index by index.
template <typename Scene>
void expectEdgeRangesEqualThePerIndexPath() {
  const size_t n = 6;
  const int32_t total = 2 * n;
  const std::array<int32_t, 2> ranges[] = {{3, 1},          {2, 2},          {INT_MIN, INT_MIN + 3}, {INT_MAX - 2, INT_MAX},
                                           {INT_MIN, INT_MAX}, {-1, 2},      {total - 1, total + 1}, {total, total + 4}};
  for (const auto& range : ranges) {
    const auto set = [](Scene& scene) {
      std::mt19937 random(11);
      fillScene(scene, random, false);
    };
    const std::string what = "range [" + std::to_string(range[0]) + ", " + std::to_string(range[1]) + ")";
    const RunTrace asIs = expectSameAsPerIndex<Scene>(what.c_str(), n, total + 4, set, range[0], range[1]);
    const RunTrace perIndex = runScene<Scene>(n, total + 4, set, range[0], range[1], true);
    EXPECT_EQ(asIs.calls, withoutSafetyChecks(perIndex.calls)) << what;
  }
}

TEST_F(BoxDepth, EdgeRangesEqualThePerIndexPath) { expectEdgeRangesEqualThePerIndexPath<BoxDepthScene>(); }
TEST_F(ConeDepth, EdgeRangesEqualThePerIndexPath) { expectEdgeRangesEqualThePerIndexPath<ConeDepthScene>(); }

TEST_F(BoxDepth, RangesEqualThePerIndexPath) { expectRangesEqualThePerIndexPath<BoxDepthScene>(); }
TEST_F(ConeDepth, RangesEqualThePerIndexPath) { expectRangesEqualThePerIndexPath<ConeDepthScene>(); }

// Spheres and records of no volume go through lanes of their own until the first group of four
// that holds a cone, and the full kernel takes the rest from that group on. Every place of the
// first cone (in a whole group or in the last one to three, or none) for runs of 1 to 9 and 13
// volumes, over one view and both: the same as index by index.
TEST_F(ConeDepth, RunsOfSpheresUpToTheFirstConeEqualThePerIndexPath) {
  for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13})
    for (size_t firstCone = 0; firstCone <= n; ++firstCone) {
      const auto set = [&](ConeDepthScene& scene) {
        std::mt19937 random(static_cast<uint32_t>(n * 31 + firstCone));
        fillScene(scene, random, false);
        for (size_t k = 0; k < firstCone; ++k) scene.volumes.elements[k].kind = k % 3 == 2 ? 1 : hostSphere;
        if (firstCone < n) scene.volumes.elements[firstCone].kind = hostCone;
      };
      const int32_t half = static_cast<int32_t>(n);
      for (const int32_t end : {half, 2 * half}) {
        const std::string what = "n " + std::to_string(n) + " first cone " + std::to_string(firstCone) + " range [0, " +
                                 std::to_string(end) + ")";
        const RunTrace asIs = expectSameAsPerIndex<ConeDepthScene>(what.c_str(), n, SIZE_MAX, set, 0, end);
        EXPECT_EQ(asIs.failure, std::nullopt) << what;
      }
    }
}

// Ranges that must not take the kernel, one condition each. Four items, flat indices [0, 8).
template <typename Scene>
void expectEachConditionFallsBack() {
  using Set = std::function<void(Scene&)>;
  const auto fill = [](Scene& scene) {
    std::mt19937 random(3);
    fillScene(scene, random, false);
  };
  const auto with = [&](std::function<void(Scene&)> change) {
    return Set([=](Scene& scene) {
      fill(scene);
      change(scene);
    });
  };
  const auto resultsAt = [](Scene& scene, void* buffer) {
    scene.record.depthRanges.buffer = buffer;
    scene.record.depthRanges.length = 8;
    scene.record.depthRanges.minIndex = 0;
    scene.record.depthRanges.maxIndex = 7;
  };
  constexpr uint32_t issuedVersion = 0x5A5A5A58;  // the bits that no check masks off
  struct Case {
    const char* name;
    Set set;
    size_t depths;
    std::optional<Failure> failure;
    long hostReads, hostWrites;
  };
  const Case cases[] = {
      {"result window one short", with([](Scene& s) { s.record.depthRanges = s.depths.view(0, 6); }), 8,
       outOfRange(restricted(7, 0, 6)), 0, 0},
      {"item window one short", with([](Scene& s) { s.record.items = s.items.view(0, 2); }), 8,
       outOfRange(restricted(3, 0, 2)), 0, 0},
      {"item version differs", with([](Scene& s) { s.items.versionWord() = 1; }), 8, std::nullopt, 8, 0},
      {"result version differs", with([](Scene& s) { s.depths.versionWord() = 2; }), 8, std::nullopt, 0, 8},
      {"view index 2 inside the range", Set(fill), 10, outOfRange("Index 2 is out of range of 2."), 0, 0},
      // View 0's results overwrite view 1's matrix before view 1's indices read it.
      {"results over the record", with([=](Scene& s) { resultsAt(s, s.record.views[1]); }), 8, std::nullopt, 0, 0},
      // Item 1's first bytes take the result of index 0 before index 1 reads them.
      {"results over the items", with([=](Scene& s) { resultsAt(s, s.items.elements.data() + 1); }), 8, std::nullopt,
       0, 0},
      // The result of index 0 lands on the items' version word: every later read check asks.
      {"results over the item version word",
       with([=](Scene& s) {
         resultsAt(s, sharedWords.data());
         s.record.items.versionWord = &sharedWords[1];
         s.record.items.version = sharedWords[1] = issuedVersion;
       }),
       8, std::nullopt, 7, 0},
      {"results over the result version word",
       with([=](Scene& s) {
         resultsAt(s, sharedWords.data());
         s.record.depthRanges.versionWord = &sharedWords[1];
         s.record.depthRanges.version = sharedWords[1] = issuedVersion;
       }),
       8, std::nullopt, 0, 7},
  };
  for (const Case& c : cases) {
    const RunTrace asIs = expectSameAsPerIndex<Scene>(c.name, 4, c.depths, c.set, 0, static_cast<int32_t>(c.depths));
    EXPECT_EQ(asIs.failure, c.failure) << c.name;
    EXPECT_EQ(countOf(asIs.calls, "CheckRead"), c.hostReads) << c.name;
    EXPECT_EQ(countOf(asIs.calls, "CheckWrite"), c.hostWrites) << c.name;
  }
}

// The host may move the arrays at any call: here, at the second range's Patch, the results
// are laid over what the second range reads, or the items shortened. The second range is
// decided on what the record then holds, as index by index.
template <typename Scene>
void expectChangesBetweenRangesSeen() {
  const auto resultsAt = [](Scene& scene, void* buffer) {
    scene.record.depthRanges.buffer = buffer;
    scene.record.depthRanges.length = 8;
    scene.record.depthRanges.minIndex = 0;
    scene.record.depthRanges.maxIndex = 7;
  };
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    long hostWrites;  // write checks that ask the host as the scene is
  };
  const Case cases[] = {
      {"results over the record", [=](Scene& s) { resultsAt(s, s.record.views[1]); }, 0},
      // Index 4's result lands on item 2, which index 6 reads.
      {"results over the items",
       [=](Scene& s) { resultsAt(s, reinterpret_cast<char*>(s.items.elements.data() + 2) - 4 * sizeof(Interval)); },
       0},
      // Index 4's result lands on the result version word: the write checks of 5 to 7 ask.
      {"results over the result version word",
       [=](Scene& s) {
         sharedWords[9] = *s.record.depthRanges.versionWord;
         resultsAt(s, sharedWords.data());
         s.record.depthRanges.versionWord = &sharedWords[9];
       },
       3},
      // Only the result version word moves, into index 5's result, which the range stores:
      // the write checks of 6 and 7 ask (no depth has the version's bits).
      {"result version word inside the results",
       [](Scene& s) {
         auto* word = reinterpret_cast<uint32_t*>(s.depths.elements.data() + 5);
         *word = s.record.depthRanges.version = 0x12345670;
         s.record.depthRanges.versionWord = word;
       },
       2},
      {"fewer items", [](Scene& s) { s.record.items.length = 3; }, 0},
  };
  for (const auto& [name, change, hostWrites] : cases) {
    RunTrace outcome[2];
    for (bool perIndex : {false, true}) {
      Scene scene(4, 8);
      sharedWords.fill(0);
      std::mt19937 random(5);
      fillScene(scene, random, false);
      if (perIndex) {
        scene.record.items.version ^= 8;
        scene.record.depthRanges.version ^= 8;
      }
      host().reset();
      int patches = 0;
      host().onCall = [&, change = change](const HostCall& call) {
        if (call.function == "Patch" && ++patches == 2) change(scene);
      };
      RunTrace& o = outcome[perIndex];
      o.failure = scene.runScripted({{0, 4, 1}, {4, 8, 1}});
      host().onCall = nullptr;
      o.calls = recordedCalls(false);
      append(o.bytes, scene.depths.elements.data(), scene.depths.elements.size());
      append(o.bytes, scene.items.elements.data(), scene.items.elements.size());
      append(o.bytes, &scene.record.views[0][0], 32);
      append(o.bytes, sharedWords.data(), sharedWords.size());
    }
    EXPECT_TRUE(outcome[0].bytes == outcome[1].bytes) << name;
    EXPECT_EQ(outcome[0].failure, outcome[1].failure) << name;
    EXPECT_EQ(countOf(outcome[0].calls, "CheckWrite"), hostWrites) << name;
  }
}

TEST_F(BoxDepth, ChangesBetweenRangesAreSeen) { expectChangesBetweenRangesSeen<BoxDepthScene>(); }
TEST_F(ConeDepth, ChangesBetweenRangesAreSeen) { expectChangesBetweenRangesSeen<ConeDepthScene>(); }

TEST_F(BoxDepth, EachFailedConditionRunsThePerIndexPath) { expectEachConditionFallsBack<BoxDepthScene>(); }
TEST_F(ConeDepth, EachFailedConditionRunsThePerIndexPath) { expectEachConditionFallsBack<ConeDepthScene>(); }

// A z row of zeros of either sign: the corners' depths are zeros whose signs decide the bounds
// (-0 below +0). Every sign of every row entry, over boxes whose centres and extents are zeros,
// ones and a two, for counts 0 to 9 (every tail length of the four-lane groups).
TEST_F(BoxDepth, ZeroRowsEqualThePerIndexPath) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f};
  for (uint32_t signs = 0; signs < 16; ++signs)
    for (size_t n = 0; n <= 9; ++n) {
      const auto set = [&](BoxDepthScene& scene) {
        std::mt19937 random(signs * 17 + static_cast<uint32_t>(n));
        auto value = [&] { return values[random() % 5]; };
        for (size_t k = 0; k < n; ++k) scene.setBox(k, {value(), value(), value()}, {value(), value(), value()});
        // View 0 takes the signs, view 1 their complement; the other rows stay as they are.
        for (int v = 0; v < 2; ++v)
          for (int col = 0; col < 4; ++col)
            scene.record.views[v][4 * col + 2] = ((signs >> col) & 1) != static_cast<uint32_t>(v) ? -0.0f : 0.0f;
        if (n > 0) scene.setBox(0, {0, 0, 0}, {1, 1, 1});  // corners of both signs in every lane group's first
      };
      const std::string what = "z row signs " + std::to_string(signs) + ", " + std::to_string(n) + " boxes";
      expectSameAsPerIndex<BoxDepthScene>(what.c_str(), n, SIZE_MAX, set, 0, static_cast<int32_t>(2 * n));
    }
}

// The host's items laid out so that the last one ends where an inaccessible page begins: a
// kernel that read past the last item of a range would fault here.
template <typename Scene>
void expectNoReadPastTheLastItem() {
  using Item = typename std::remove_reference_t<decltype(std::declval<Scene&>().items.elements)>::value_type;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (size_t n = 1; n <= 9; ++n) {
    const size_t bytes = n * sizeof(Item);
    const size_t mapped = (bytes + page - 1) / page * page + page;
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    char* guard = static_cast<char*>(memory) + mapped - page;
    ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
    const auto set = [&](Scene& scene) {
      std::mt19937 random(static_cast<uint32_t>(n));
      fillScene(scene, random, false);
      std::memcpy(guard - bytes, scene.items.elements.data(), bytes);
      scene.record.items.buffer = guard - bytes;
    };
    for (const std::array<int32_t, 2> range : {std::array<int32_t, 2>{0, static_cast<int32_t>(2 * n)},
                                               {static_cast<int32_t>(n) - 1, static_cast<int32_t>(n)}}) {
      const std::string what = std::to_string(n) + " items, range [" + std::to_string(range[0]) + ", " +
                               std::to_string(range[1]) + ")";
      expectSameAsPerIndex<Scene>(what.c_str(), n, SIZE_MAX, set, range[0], range[1]);
    }
    munmap(memory, mapped);
  }
}

TEST_F(BoxDepth, NoReadPastTheLastBox) { expectNoReadPastTheLastItem<BoxDepthScene>(); }
TEST_F(ConeDepth, NoReadPastTheLastVolume) { expectNoReadPastTheLastItem<ConeDepthScene>(); }

// The fields an odd value goes into, taken in turn: a box's centre x and extent z; a volume's
// position x, axis z, range and angle.
float* oddValueField(HostBox& box, size_t turn) { return turn % 2 == 0 ? &box.centre[0] : &box.extents[2]; }
float* oddValueField(HostVolume& volume, size_t turn) {
  float* const fields[] = {&volume.transform[12], &volume.transform[10], &volume.range, &volume.angle};
  return fields[turn % 4];
}

// One odd value in one item, in every lane of the four-lane groups and the tail, for counts 1
// to 9: NaNs of both signs, infinities, a subnormal and zeros of both signs.
template <typename Scene>
void expectOddValuesInEveryLaneEqualThePerIndexPath() {
  const uint32_t odd[] = {0x7FC00000, 0xFFC12345, 0x7F800000, 0xFF800000, 0x00000001, 0x80000000, 0x00000000};
  for (size_t n = 1; n <= 9; ++n)
    for (size_t lane = 0; lane < n; ++lane)
      for (uint32_t value : odd) {
        const auto set = [&](Scene& scene) {
          std::mt19937 random(static_cast<uint32_t>(n));
          fillScene(scene, random, false);
          *oddValueField(scene.items.elements[lane], value + lane) = fromBits(value);
        };
        const std::string what = std::to_string(n) + " items, item " + std::to_string(lane) + " x = " + std::to_string(value);
        expectSameAsPerIndex<Scene>(what.c_str(), n, SIZE_MAX, set, 0, static_cast<int32_t>(2 * n));
      }
}

TEST_F(BoxDepth, OddValuesInEveryLaneEqualThePerIndexPath) { expectOddValuesInEveryLaneEqualThePerIndexPath<BoxDepthScene>(); }
TEST_F(ConeDepth, OddValuesInEveryLaneEqualThePerIndexPath) { expectOddValuesInEveryLaneEqualThePerIndexPath<ConeDepthScene>(); }

}  // namespace
}  // namespace suite
