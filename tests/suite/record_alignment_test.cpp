// Host records at any address: every job run with its record, and the frames' records, placed
// 1 and 4 bytes past an aligned address gives the outputs, the report and the host calls of an
// aligned run. Each placed copy ends where its allocation ends, so the address sanitizer also
// reports a read past the record's last byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "draw_batch_scene.h"
#include "suite.h"
#include "transform_sync_scene.h"

namespace suite {
namespace {

// A copy of `size` bytes placed `offset` bytes past the start of an allocation (aligned for
// any type) that ends right after it.
class Placed {
 public:
  Placed(const void* bytes, size_t size, size_t offset) : storage_(offset + size), offset_(offset) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(storage_.data()) % alignof(std::max_align_t), 0u);
    std::memcpy(storage_.data() + offset, bytes, size);
  }
  void* get() { return storage_.data() + offset_; }

 private:
  std::vector<unsigned char> storage_;
  size_t offset_;
};

template <typename... Arrays>
std::vector<unsigned char> bytesOf(const Arrays&... arrays) {
  std::vector<unsigned char> out;
  auto append = [&](const auto& array) {
    const auto* first = reinterpret_cast<const unsigned char*>(array.elements.data());
    out.insert(out.end(), first, first + array.elements.size() * sizeof(array.elements[0]));
  };
  (append(arrays), ...);
  return out;
}

// The recorded calls, the safety checks naming their array rather than its tag, so that runs
// on fresh scenes compare equal.
template <typename Scene>
Calls callsNamingArrays(Scene& scene) {
  const auto names = arrayNames(scene);
  Calls out;
  for (const HostCall& c : host().calls) {
    const bool check = c.function == "CheckRead" || c.function == "CheckWrite";
    out.push_back(c.function + " " + (check ? names.at(static_cast<uint32_t>(c.a)) : std::to_string(c.a)) + " " +
                  std::to_string(c.b));
  }
  return out;
}

// Runs a fresh scene from makeScene() with its records placed at +0, +1 and +4 bytes;
// run(scene, offset) places them and returns the failure, outputs(scene) the output bytes.
// The aligned run ends with `expected`, and the others as it does.
template <typename MakeScene, typename Run, typename Outputs>
void expectSameAtEveryOffset(const std::string& label, const std::optional<Failure>& expected, MakeScene makeScene,
                             Run run, Outputs outputs) {
  Calls alignedCalls;
  std::vector<unsigned char> alignedOutputs;
  for (size_t offset : {0, 1, 4}) {
    host().reset();
    auto scene = makeScene();
    EXPECT_EQ(run(*scene, offset), expected) << label << " at +" << offset;
    const Calls calls = callsNamingArrays(*scene);
    if (offset == 0) {
      alignedCalls = calls;
      alignedOutputs = outputs(*scene);
      continue;
    }
    EXPECT_EQ(calls, alignedCalls) << label << " at +" << offset;
    EXPECT_EQ(outputs(*scene), alignedOutputs) << label << " at +" << offset;
  }
}

// Both depth jobs: two scripted ranges, every safety check asking the host, and the output
// window narrowed to each range; a failing run narrows the items instead, which cuts off the
// items of view 1.
template <typename Scene, typename Fill>
void expectDepthJobSameAtEveryOffset(const std::string& job, Fill fill) {
  const PatchPolicy narrowItems{{offsetof(HostDepthRangeJob, items)}};
  for (bool fails : {false, true}) {
    auto makeScene = [&] {
      auto scene = std::make_unique<Scene>(4);
      for (size_t k = 0; k < 4; ++k) fill(*scene, k);
      for (int col = 0; col < 4; ++col) scene->record.views[1][4 * col + 2] = 0.25f * static_cast<float>(col + 1);
      askHostAtEveryAccess(*scene);
      return scene;
    };
    auto run = [&](Scene& scene, size_t offset) {
      Placed record(&scene.record, sizeof scene.record, offset);
      host().scriptedRanges = {{{0, 3, 1}, {3, 8, 1}}};
      host().scriptedPosition = {0};
      const PatchPolicy* patch = fails ? &narrowItems : &depthOutputPolicy;
      return callEntry(scene.entry, record.get(), nullptr, const_cast<PatchPolicy*>(patch), nullptr, 0);
    };
    auto outputs = [](Scene& scene) { return bytesOf(scene.depths); };
    // Flat index 4 is item 0 of view 1.
    const auto expected = fails ? std::optional(outOfRange(restricted(0, 3, 7))) : std::nullopt;
    expectSameAtEveryOffset(job + (fails ? ", items narrowed to the range" : ""), expected, makeScene, run, outputs);
  }
}

TEST_F(BoxDepth, JobRecordAtAnyAlignment) {
  expectDepthJobSameAtEveryOffset<BoxDepthScene>("box depth", [](BoxDepthScene& scene, size_t k) {
    const float f = static_cast<float>(k);
    scene.setBox(k, {f, -f, -10 - f}, {1, 2, 0.5f + f});
  });
}

TEST_F(ConeDepth, JobRecordAtAnyAlignment) {
  expectDepthJobSameAtEveryOffset<ConeDepthScene>("cone depth", [](ConeDepthScene& scene, size_t k) {
    const int32_t kinds[4] = {hostCone, hostSphere, 1, hostCone};
    const float f = static_cast<float>(k);
    scene.setVolume(k, kinds[k], {f, 1, -20 - f}, {0, 0.6f, -0.8f}, 5 + f, 30 + 10 * f);
  });
}

TEST_F(DrawBatch, JobRecordAtAnyAlignment) {
  for (bool fails : {false, true}) {
    auto makeScene = [&] {
      // Item 1 is rejected by its mask; a failing scene's last candidate names no item.
      auto scene = std::make_unique<DrawBatchScene>(3, 5);
      scene->candidates.elements = {0, 1, 2, 1, fails ? 3 : 0};
      scene->refreshViews();
      scene->itemMasks.elements[1] = 0;
      for (int32_t i = 0; i < 3; ++i) {
        scene->sourceMatrices.elements[i][5] = static_cast<float>(i + 1);
        scene->itemTags.elements[i] = static_cast<uint32_t>(10 + i);
      }
      askHostAtEveryAccess(*scene);
      return scene;
    };
    auto run = [](DrawBatchScene& scene, size_t offset) {
      Placed record(&scene.record, sizeof scene.record, offset);
      return callEntry(Library::shared().entry(drawBatchModule), record.get(), nullptr, nullptr, nullptr, 0);
    };
    auto outputs = [](DrawBatchScene& scene) {
      return bytesOf(scene.instanceMatrices, scene.packedMatrices, scene.instanceTags, scene.batches, scene.batchCount);
    };
    const auto expected = fails ? std::optional(outOfRange(plain(3, 3))) : std::nullopt;
    expectSameAtEveryOffset(fails ? "draw batch, a candidate out of range" : "draw batch", expected, makeScene, run,
                            outputs);
  }
}

// The fixed-range mode, which reads the range table and its worker ranges; the transform
// array record, the range table and the worker ranges are placed like the job record.
TEST_F(TransformSync, JobRecordAtAnyAlignment) {
  const PatchPolicy narrowPositions{{offsetof(HostTransformSyncJob, positions)}};
  for (bool fails : {false, true}) {
    auto makeScene = [&] {
      // Every item moved; item 1 takes the host's matrix. A failing scene's sphere window
      // leaves out the last item.
      auto scene = std::make_unique<TransformSyncScene>(3);
      for (size_t u = 0; u < 3; ++u) {
        scene->live(u).position[0] = static_cast<float>(u + 1);
        scene->matrixModes.elements[u] = u == 1 ? 1 : 0;
      }
      if (fails) scene->record.boxSpheres = scene->boxSpheres.view(0, 1);
      askHostAtEveryAccess(*scene);
      return scene;
    };
    auto run = [&](TransformSyncScene& scene, size_t offset) {
      scene.array.schedulingMode = 0;
      const int32_t workerRanges[2] = {0, 3};
      Placed placedRanges(workerRanges, sizeof workerRanges, offset);
      // The range table: the host's 16 bytes, then the worker ranges' address.
      unsigned char table[sizeof(HostRangeTable)] = {};
      const void* rangesAddress = placedRanges.get();
      std::memcpy(table + offsetof(HostRangeTable, workerRanges), &rangesAddress, sizeof rangesAddress);
      Placed rangeTable(table, sizeof table, offset);
      Placed array(&scene.array, sizeof scene.array, offset);
      Placed record(&scene.record, transformSyncRecordSize, offset);
      return callEntry(Library::shared().entry(transformSyncModule), record.get(), array.get(),
                       const_cast<PatchPolicy*>(&narrowPositions), rangeTable.get(), 0);
    };
    auto outputs = [](TransformSyncScene& scene) {
      return bytesOf(scene.positions, scene.rotations, scene.scales, scene.dirtyFlags, scene.boxWorldMatrices,
                     scene.swappedMatrices, scene.boxSpheres);
    };
    // User index 2 comes first.
    const auto expected = fails ? std::optional(outOfRange(restricted(2, 0, 1))) : std::nullopt;
    expectSameAtEveryOffset(fails ? "transform sync, a sphere outside its window" : "transform sync", expected,
                            makeScene, run, outputs);
  }
}

}  // namespace
}  // namespace suite
