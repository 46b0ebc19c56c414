// Differential test of two builds of scenejobs: a random scene of one job runs through each build
// in the same process, and every byte the job can reach, every failure report and every host call
// must be the same. The builds are the shipped one (fast paths) and the per-element reference.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host.h"

namespace differential {

using namespace testhost;

// The choices that make a scene, read from a byte string: a fuzzer's input, or bytes from a
// seeded generator. Once the bytes run out every choice is 0, and choice 0 is always the plainest.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint32_t below(uint32_t n);  // [0, n), from as few bytes as n needs; below(0) is 32 raw bits
  int32_t between(int32_t lo, int32_t hi) {  // [lo, hi], any two int32 values with lo <= hi
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
    return static_cast<int32_t>(static_cast<uint32_t>(lo) + (span == UINT32_MAX ? word() : below(span + 1)));
  }
  bool chance(uint32_t percent) { return below(100) >= 100 - percent; }
  uint32_t word() { return below(0); }
  // A float: mostly finite within +-scale, sometimes NaN (quiet or signalling, either sign),
  // +-inf, +-0, subnormal, an extreme, or any bit pattern.
  float value(float scale = 16.0f);
  // An index bound: mostly in [lo, hi], sometimes INT_MIN, INT_MAX or near them.
  int32_t bound(int32_t lo, int32_t hi);

 private:
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One host array of a scene. The job can touch only indices in [reachLo, reachHi], whatever its
// window says or becomes (the scene generators make sure of it), so the arena holds exactly
// those elements and no access of either build can leave it.
struct ArrayPlan {
  std::string name;
  size_t field = 0;  // offset of its JobArray in the record
  size_t elementSize = 0;
  int64_t reachLo = 0, reachHi = -1;
  bool written = false;
  // Whether the window must admit only reachable indices (where the job indexes the array with
  // values it reads from other arrays); others may admit anything.
  bool boundedWindow = false;
  int32_t length = 0;
  // Chosen for every array once the generator has made the scene: the window, the version and
  // version word, the tag.
  int32_t minIndex = 0, maxIndex = -1;
  uint32_t version = 0, versionWord = 0, tag = 0;
  std::function<void(Input&, int64_t index, unsigned char* element)> fill;  // its first bytes
  // Set by the layout: arena offsets of element 0 (it may lie outside the arena when reachLo > 0)
  // and of the version word, and whether an output was laid over other bytes.
  int64_t elementZero = 0;
  size_t versionWordAt = 0;
  bool aliased = false;
};

// A scene: the record each worker gets, the arrays it views, and how the host answers.
struct Scene {
  const char* job = "";
  const char* module = nullptr;
  std::vector<unsigned char> record;  // the scalar fields; the layout writes the arrays' views
  std::vector<ArrayPlan> arrays;
  // Record bytes (offset, size) that no store may reach, beside every view's two pointers: the
  // fields that bound what the job can touch.
  std::vector<std::pair<size_t, size_t>> guarded;
  bool mayAlias = false;  // outputs may be laid over inputs, records and version words

  int workers = 1;
  bool threaded = false;  // workers on their own threads, else one after the other
  std::vector<std::vector<std::array<int32_t, 3>>> ranges;  // scripted per worker; empty: none
  std::optional<PatchPolicy> patch;
  std::vector<size_t> deniedReads, deniedWrites;  // indices into arrays
  // At the host call with this number (counted from 1, all workers), the version word of an
  // array becomes a new value: the host changes it between two checks. Only without threads.
  struct VersionChange {
    size_t atCall;
    size_t array;
    uint32_t word;
  };
  std::optional<VersionChange> versionChange;

  // Transform sync: the host's transforms and the record behind transformArray.
  std::unique_ptr<TransformSet> transforms;
  bool passTransformArray = false;
  HostTransformArray transformArray{};
  std::vector<int32_t> workerRanges;

  // The arena: every record copy, version word and array element, in one block whose address
  // stays put between the two runs.
  struct Region {
    std::string name;
    size_t offset, size, elementSize;
    int64_t firstIndex;  // of the element at offset
  };
  std::vector<Region> regions;
  std::unique_ptr<unsigned char, void (*)(void*)> arena{nullptr, nullptr};
  size_t arenaSize = 0, recordsAt = 0, recordStride = 0;
  std::vector<unsigned char> initial;

  unsigned char* recordOf(int worker) const { return arena.get() + recordsAt + recordStride * worker; }
  size_t add(ArrayPlan plan) {
    arrays.push_back(std::move(plan));
    return arrays.size() - 1;
  }
};

// Draws every array's window and safety handle, the denied checks and a version change.
void drawChecks(Input& in, Scene& scene);

// Places the arrays, lays some outputs over other bytes when the scene allows it, and fills the arena.
void layOut(Scene& scene, Input& in);

// What one build did with a scene.
struct BuildRun {
  std::vector<unsigned char> arena;
  std::vector<std::optional<Failure>> failures;  // per worker
  std::vector<std::vector<HostCall>> calls;      // per worker, in order
};
BuildRun run(const Library& library, Scene& scene);

// The first difference between two outcomes, described; empty when they are the same.
std::string difference(const Scene& scene, const BuildRun& fast, const BuildRun& reference);

// The scene generators, one per job of the job list, each named for its job (boxDepthScene,
// ...): they read their choices from the input. An input's first byte, modulo the job count,
// picks the job in the job list's order.
#define SJ_DIFFERENTIAL_GENERATOR(job, id) void job##Scene(Input& in, Scene& scene);
SCENEJOBS_JOB_LIST(SJ_DIFFERENTIAL_GENERATOR)
#undef SJ_DIFFERENTIAL_GENERATOR

inline constexpr int jobCount = SCENEJOBS_JOB_COUNT;
#define SJ_DIFFERENTIAL_JOB_NAME(job, id) #job,
inline constexpr const char* jobNames[jobCount] = {SCENEJOBS_JOB_LIST(SJ_DIFFERENTIAL_JOB_NAME)};
#undef SJ_DIFFERENTIAL_JOB_NAME

// The two builds, loaded from distinct files into one process and initialised with the host's
// resolver.
struct Builds {
  Builds(const std::string& fastPath, const std::string& referencePath);
  Library fast, reference;
};
// The builds that SCENEJOBS_LIBRARY and SCENEJOBS_REFERENCE_LIBRARY name, or else the two this
// program was built beside.
std::unique_ptr<Builds> loadBuilds();

// Draws the scene that the bytes describe (the first byte picks the job), runs it through both
// builds and returns the job's number and the difference (empty when there is none).
struct Comparison {
  int job;
  std::string difference;
};
Comparison compare(const Builds& builds, const uint8_t* data, size_t size);

// Shared scene pieces.
// 1 to 16 workers, either one after the other on this thread (and then outputs may be laid over
// other bytes) or each on a thread of its own (and then the scene gives them disjoint outputs).
void drawWorkers(Input& in, Scene& scene);
void fillFloats(Input& in, unsigned char* p, size_t count, float scale = 16.0f);

}  // namespace differential
