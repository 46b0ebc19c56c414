// Substitute host engine for scenejobs: loads the library by its exported names and provides
// the eleven host functions, a work-stealing scheduler, safety handles and the abort exit.
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "float_modes.h"
#include "scenejobs/scenejobs.h"

namespace testhost {

using JobEntry = scenejobs_job_entry;
using Resolver = scenejobs_resolver;

// Module identifiers of the jobs (boxDepthModule, ...), and all of them in load order.
#define TESTHOST_MODULE(job, id) inline constexpr const char* job##Module = id;
SCENEJOBS_JOB_LIST(TESTHOST_MODULE)
#undef TESTHOST_MODULE
#define TESTHOST_MODULE(job, id) id,
inline constexpr const char* moduleIds[] = {SCENEJOBS_JOB_LIST(TESTHOST_MODULE)};
#undef TESTHOST_MODULE

// The host function names, in the order the library binds them.
extern const char* const hostFunctionNames[SCENEJOBS_HOST_FUNCTION_COUNT];

// A loaded build of the library, reached only through its exported names.
class Library {
 public:
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* find(const char* name) const;  // null when not exported
  void initialize(Resolver resolver) const;
  JobEntry entry(const char* moduleId) const;
  const struct PeImage* peImage() const { return image_; }  // the mapped DLL; null for an ELF build
  const std::string& path() const { return path_; }

  // The library named by SCENEJOBS_LIBRARY, loaded and initialised with the host's resolver once.
  static Library& shared();

 private:
  std::string path_;
  void* handle_ = nullptr;
  struct PeImage* image_ = nullptr;
};

// What the host's abort exit received.
struct Failure {
  std::string type;
  std::string message;
  bool operator==(const Failure& o) const { return type == o.type && message == o.message; }
};

// One call into the host, as recorded.
struct HostCall {
  std::string function;    // short name: "GetWorkStealingRange", "Patch", "CheckRead", ...
  int64_t a = 0, b = 0;    // range begin/end, patch start/count, or handle tag
  int32_t jobIndex = 0;
  uint8_t record[16] = {};  // the TransformAccessRecord handed to a getter
  uint64_t floatControl = 0;  // the worker's floating-point control register during the call
};

// JobArray as the host lays it out in job records.
struct HostJobArray {
  void* buffer;
  int32_t length;
  int32_t minIndex;
  int32_t maxIndex;
  uint32_t reserved0;
  const uint32_t* versionWord;
  uint32_t version;
  uint32_t handleTag;
  uint64_t reserved1;
};
static_assert(sizeof(HostJobArray) == 48);

// Tags are unique across arrays of every element type, so a tag names one array.
inline uint32_t nextArrayTag() {
  static std::atomic<uint32_t> next{1};
  return next++;
}

// A host-owned array with its version word; its view is what goes into a record.
template <typename T>
class HostArray {
 public:
  explicit HostArray(size_t count = 0, T fill = T{}) : elements(count, fill), versionWord_(new uint32_t(0)) {
    tag_ = nextArrayTag();
  }
  std::vector<T> elements;

  // Whole window [0, length - 1] unless given.
  HostJobArray view() const { return view(0, static_cast<int32_t>(elements.size()) - 1); }
  HostJobArray view(int32_t minIndex, int32_t maxIndex) const {
    return HostJobArray{const_cast<T*>(elements.data()), static_cast<int32_t>(elements.size()), minIndex, maxIndex,
                        0, versionWord_.get(), version_, tag_, 0};
  }
  uint32_t tag() const { return tag_; }
  uint32_t& versionWord() { return *versionWord_; }
  void setIssuedVersion(uint32_t v) { version_ = v; }

 private:
  std::unique_ptr<uint32_t> versionWord_;
  uint32_t version_ = 0;
  uint32_t tag_;
};

// TransformAccessRecord as the host lays it out.
struct HostTransformAccess {
  uint64_t hierarchy;
  int32_t index;
  uint8_t flagAndBytes[4];
};
static_assert(sizeof(HostTransformAccess) == 16);

struct HostTransform {
  float position[3];
  float rotation[4];
  float localScale[3];
  float localToWorld[16];
};

// The transform set behind transformArray. Its access records carry the set's address as
// their hierarchy reference, which is how the getters find the transforms.
struct TransformSet {
  std::vector<int32_t> sortedToUser;
  std::vector<HostTransformAccess> sortedAccess;
  std::vector<HostTransform> transforms;  // indexed by HostTransformAccess::index
};

// TransformArrayRecord as the host lays it out.
struct HostTransformArray {
  uint64_t arrayHandle;  // the TransformSet's address
  int32_t schedulingMode;
  int32_t reserved;
};

// JobRangeTable: the host's 16-byte state is the range counter of the scheduling.
struct HostRangeTable {
  std::atomic<int32_t> next{0};
  int32_t total = 0;
  int32_t rangeSize = 1;
  int32_t reserved = 0;
  const int32_t* workerRanges = nullptr;
};
static_assert(offsetof(HostRangeTable, workerRanges) == 16);

// How PatchBufferMinMaxRanges adjusts a record: the arrays at these byte offsets are narrowed
// to the patched range; all others keep their windows.
struct PatchPolicy {
  std::vector<size_t> narrowedArrayOffsets;
};

// How burst_abort leaves the job. jump: siglongjmp back to the host frame that called the
// export. unwind: through the library's frames, as an engine's exception does; an ELF build is
// left by a C++ exception that the frame calling the export catches, the DLL by the host's own
// unwinder, which walks its frames back to the export's caller and checks the registers it
// recovers there before it jumps.
enum class AbortExit { jump, unwind };

// The host's state behind its functions: one per process, reset by each test.
struct HostState {
  HostState();
  std::mutex mutex;
  bool recordCalls = true;
  std::vector<std::string> resolvedNames;
  std::vector<HostCall> calls;
  std::vector<uint32_t> denyReadTags, denyWriteTags;
  // Per jobIndex, scripted (begin, end, result) answers of GetWorkStealingRange; when empty the
  // atomic counter in the range table hands out ranges.
  std::vector<std::vector<std::array<int32_t, 3>>> scriptedRanges;
  std::vector<size_t> scriptedPosition;
  // Called after each recorded host call, outside the lock; tests use it to change the
  // transforms between two getter calls, for example.
  std::function<void(const HostCall&)> onCall;
  // Bytes each transform getter writes of its value; fewer than the value's size makes a host
  // that breaks the getters' contract.
  size_t getterBytes = SIZE_MAX;
  AbortExit abortExit = AbortExit::jump;
  int unwoundAborts = 0;                  // aborts that reached the export's caller by unwinding
  std::vector<std::string> unwindErrors;  // where the DLL's frames did not unwind to that call
  // The environment each call of a job entry starts in, and the one reset() chooses
  // (SCENEJOBS_HOST_FLOAT_MODE, else the host's own); per call, the register the host set and
  // the one it found when the entry had returned or had been left by the abort exit, with the
  // status flags it found then.
  const FloatMode* startFloatMode;
  const FloatMode* floatMode;
  struct EntryFloatControl {
    uint64_t set, after, statusAfter;
  };
  std::vector<EntryFloatControl> entryFloatControls;
  // Called by callEntry with its arguments just before the entry runs, on the calling thread;
  // reset() keeps it. The determinism run uses it to write each scene's inputs for another host.
  std::function<void(JobEntry entry, void* jobData, void* transformArray, void* patchContext, void* ranges,
                     int32_t jobIndex)>
      beforeEntry;

  void reset();
};
HostState& host();

// The resolver handed to burst.initialize: records each name and returns the host function.
void* resolveHostFunction(const char* name);

// Runs fn on this thread with the abort exit armed; returns what burst_abort received, if it was called.
std::optional<Failure> runGuarded(void (*fn)(void*), void* context);

// Calls one job entry once with the abort exit armed.
std::optional<Failure> callEntry(JobEntry entry, void* jobData, void* transformArray, void* patchContext,
                                 void* ranges, int32_t jobIndex);

// A work-stealing scheduling of `total` indices over `workers` threads, each with its own copy
// of the record (as the engine gives each worker its own job data). Returns the first failure.
struct ParallelRun {
  int workers = 1;
  int32_t total = 0;
  int32_t rangeSize = 1;
  const PatchPolicy* patch = nullptr;
  void* transformArray = nullptr;
  const int32_t* workerRanges = nullptr;  // for the fixed-range mode of the transform frame
};
std::optional<Failure> runParallel(JobEntry entry, const void* record, size_t recordSize, const ParallelRun& run);

// Bits of a float, for exact comparisons.
inline uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float fromBits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

}  // namespace testhost
