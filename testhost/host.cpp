// Substitute host engine for scenejobs: the host functions, the abort exit and the scheduler.
#include "host.h"

#include <dlfcn.h>
#include <setjmp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include "arm64_unwind.h"
#include "guard_check.h"
#include "pe_loader.h"

namespace testhost {

#define TESTHOST_NAME(name, type) name,
const char* const hostFunctionNames[SCENEJOBS_HOST_FUNCTION_COUNT] = {SCENEJOBS_HOST_FUNCTION_LIST(TESTHOST_NAME)};
#undef TESTHOST_NAME

HostState& host() {
  static HostState state;
  return state;
}

HostState::HostState() : startFloatMode(floatModeFromEnvironment()) {
  if (startFloatMode == nullptr) {
    std::fprintf(stderr, "SCENEJOBS_HOST_FLOAT_MODE names no mode of this processor\n");
    std::exit(2);
  }
  floatMode = startFloatMode;
}

void HostState::reset() {
  std::lock_guard<std::mutex> lock(mutex);
  recordCalls = true;
  resolvedNames.clear();
  calls.clear();
  denyReadTags.clear();
  denyWriteTags.clear();
  scriptedRanges.clear();
  scriptedPosition.clear();
  onCall = nullptr;
  abortExit = AbortExit::jump;
  unwoundAborts = 0;
  unwindErrors.clear();
  getterBytes = SIZE_MAX;
  floatMode = startFloatMode;
  entryFloatControls.clear();
}

namespace {

// Records one host call unless recording is off; then nothing is built at all, so that
// benchmarks measure the library rather than the log.
void record(const char* function, int64_t a = 0, int64_t b = 0, int32_t jobIndex = 0,
            const void* transformRecord = nullptr) {
  HostState& h = host();
  if (!h.recordCalls) return;
  HostCall call;
  call.function = function;
  call.a = a;
  call.b = b;
  call.jobIndex = jobIndex;
  call.floatControl = readFloatControl();
  if (transformRecord != nullptr) std::memcpy(call.record, transformRecord, sizeof call.record);
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.calls.push_back(call);
  }
  if (h.onCall) h.onCall(call);
}

// The abort exit: each thread that enters the library arms its own jump target, or for the
// unwind exit of an ELF build its own catch.
thread_local sigjmp_buf* abortTarget = nullptr;
thread_local Failure* abortFailure = nullptr;
thread_local bool abortThrows = false;

// What burst_abort throws in the unwind exit of an ELF build.
struct JobAborted {
  Failure failure;
};

// The unwind exit of the DLL, armed per thread: the image its frames lie in and the registers
// at the host's call into the export, where unwinding them must arrive.
struct DllUnwind {
  Arm64Image image;
  Arm64Registers atExportCall;
};
thread_local DllUnwind* dllUnwind = nullptr;

// An abort that reached the export's caller by unwinding, or what went wrong on the way.
void noteUnwind(const std::string& error) {
  std::lock_guard<std::mutex> lock(host().mutex);
  if (error.empty()) {
    ++host().unwoundAborts;
  } else {
    host().unwindErrors.push_back(error);
  }
}

// atLibraryCall: the registers at the library's call into the host, where the host captures them.
[[noreturn]] void leaveJob(const char* type, const char* message, const Arm64Registers* atLibraryCall) {
  if (abortThrows) throw JobAborted{Failure{type, message}};
  if (abortTarget == nullptr) {
    std::fprintf(stderr, "burst_abort outside a guarded call: %s: %s\n", type, message);
    std::abort();
  }
  *abortFailure = Failure{type, message};
  if (dllUnwind != nullptr)
    noteUnwind(atLibraryCall != nullptr ? checkUnwind(dllUnwind->image, *atLibraryCall, dllUnwind->atExportCall)
                                        : "the host function was entered without capturing the registers");
  siglongjmp(*abortTarget, 1);
}

void abortJob(const char* type, const char* message, const Arm64Registers* atLibraryCall) {
  record("burst_abort");
  leaveJob(type, message, atLibraryCall);
}

const int32_t* hostSortedToUser(uint64_t arrayHandle) {
  record("GetSortedToUserIndex");
  return reinterpret_cast<TransformSet*>(arrayHandle)->sortedToUser.data();
}

// The host's own access records have the header's layout.
const scenejobs_transform_access_record* hostSortedAccess(uint64_t arrayHandle) {
  static_assert(sizeof(HostTransformAccess) == sizeof(scenejobs_transform_access_record));
  record("GetSortedTransformAccess");
  return reinterpret_cast<const scenejobs_transform_access_record*>(
      reinterpret_cast<TransformSet*>(arrayHandle)->sortedAccess.data());
}

uint32_t hostGetRange(void* rangeTable, int32_t jobIndex, int32_t* begin, int32_t* end) {
  auto* ranges = static_cast<HostRangeTable*>(rangeTable);
  HostState& h = host();
  bool more;
  if (!h.scriptedRanges.empty()) {
    // Scripted answers; the high bits of the result are garbage the library must ignore.
    auto& script = h.scriptedRanges.at(jobIndex);
    size_t& at = h.scriptedPosition.at(jobIndex);
    if (at < script.size()) {
      *begin = script[at][0];
      *end = script[at][1];
      more = script[at][2] != 0;
      ++at;
    } else {
      more = false;
    }
    record("GetWorkStealingRange", *begin, *end, jobIndex);
    return more ? 0xABCDEF01u : 0xABCDEF00u;
  }
  const int32_t start = ranges->next.fetch_add(ranges->rangeSize);
  more = start < ranges->total;
  if (more) {
    *begin = start;
    *end = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(start) + ranges->rangeSize, ranges->total));
  }
  record("GetWorkStealingRange", *begin, *end, jobIndex);
  return more ? 1u : 0u;
}

void hostPatch(void* patchContext, void* jobData, int32_t start, int32_t count) {
  record("Patch", start, count);
  const auto* policy = static_cast<const PatchPolicy*>(patchContext);
  if (policy == nullptr) return;
  const int32_t maxIndex = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(count) - 1u);
  // The record may sit at any address, so the bounds are stored bytewise.
  for (size_t offset : policy->narrowedArrayOffsets) {
    char* array = static_cast<char*>(jobData) + offset;
    std::memcpy(array + offsetof(HostJobArray, minIndex), &start, sizeof start);
    std::memcpy(array + offsetof(HostJobArray, maxIndex), &maxIndex, sizeof maxIndex);
  }
}

const HostTransform& transformOf(const scenejobs_transform_access_record* access, const char* getter) {
  record(getter, access->index, 0, 0, access);
  const auto* set = reinterpret_cast<const TransformSet*>(access->hierarchy);
  return set->transforms.at(static_cast<size_t>(access->index));
}

// The bytes a getter writes: its whole value, or fewer for a test's host that breaks the contract.
// The whole value is a copy of fixed size, stored as a compiled host stores it (a 12-byte value
// as 8 and 4 bytes); a copy of run-time length would be the C library's, whose overlapping
// stores the library's loads would meet in the benchmarks but never in an engine.
template <typename Out>
void writeGetterValue(Out* out, const void* value) {
  if (host().getterBytes >= sizeof *out)
    std::memcpy(out, value, sizeof *out);
  else
    std::memcpy(out, value, host().getterBytes);
}

void hostGetPosition(const scenejobs_transform_access_record* access, scenejobs_vec3* out) {
  writeGetterValue(out, transformOf(access, "GetPosition").position);
}
void hostGetRotation(const scenejobs_transform_access_record* access, scenejobs_quat* out) {
  writeGetterValue(out, transformOf(access, "GetRotation").rotation);
}
void hostGetLocalScale(const scenejobs_transform_access_record* access, scenejobs_vec3* out) {
  writeGetterValue(out, transformOf(access, "GetLocalScale").localScale);
}
void hostGetLocalToWorld(const scenejobs_transform_access_record* access, scenejobs_mat4* out) {
  writeGetterValue(out, transformOf(access, "GetLocalToWorldMatrix").localToWorld);
}

void safetyCheck(const scenejobs_atomic_safety_handle* handle, const Arm64Registers* atLibraryCall,
                 const char* function, const std::vector<uint32_t>& denied) {
  record(function, handle->handleTag, handle->version);
  if (std::find(denied.begin(), denied.end(), handle->handleTag) != denied.end())
    leaveJob("System.InvalidOperationException",
             "The native container has been declared as [ReadOnly] or is being used by another job.", atLibraryCall);
}

#if defined(__aarch64__)
}  // namespace

// On aarch64 the library enters the three host functions that can end a job through entries
// that capture its registers, for the unwind exit of the DLL.
extern "C" void testhost_abortAfterEntry(const char* type, const char* message, const Arm64Registers* atCall) {
  abortJob(type, message, atCall);
}
extern "C" void testhost_checkReadAfterEntry(const scenejobs_atomic_safety_handle* handle,
                                             const Arm64Registers* atCall) {
  safetyCheck(handle, atCall, "CheckRead", host().denyReadTags);
}
extern "C" void testhost_checkWriteAfterEntry(const scenejobs_atomic_safety_handle* handle,
                                              const Arm64Registers* atCall) {
  safetyCheck(handle, atCall, "CheckWrite", host().denyWriteTags);
}

namespace {

constexpr scenejobs_abort_fn hostAbort = &testhost_abortEntry;
constexpr scenejobs_check_read_fn hostCheckRead = &testhost_checkReadEntry;
constexpr scenejobs_check_write_fn hostCheckWrite = &testhost_checkWriteEntry;
#else
void hostAbort(const char* type, const char* message) { abortJob(type, message, nullptr); }
void hostCheckRead(const scenejobs_atomic_safety_handle* handle) {
  safetyCheck(handle, nullptr, "CheckRead", host().denyReadTags);
}
void hostCheckWrite(const scenejobs_atomic_safety_handle* handle) {
  safetyCheck(handle, nullptr, "CheckWrite", host().denyWriteTags);
}
#endif

// The resolver's answers in binding order. Each function is converted from its header type,
// so a signature that differs from the header's does not compile.
template <typename Function>
void* address(Function function) {
  return reinterpret_cast<void*>(function);
}
void* const hostFunctions[SCENEJOBS_HOST_FUNCTION_COUNT] = {
    address<scenejobs_abort_fn>(hostAbort),
    address<scenejobs_get_sorted_to_user_index_fn>(&hostSortedToUser),
    address<scenejobs_get_sorted_transform_access_fn>(&hostSortedAccess),
    address<scenejobs_get_work_stealing_range_fn>(&hostGetRange),
    address<scenejobs_patch_buffer_min_max_ranges_fn>(&hostPatch),
    address<scenejobs_get_position_fn>(&hostGetPosition),
    address<scenejobs_get_rotation_fn>(&hostGetRotation),
    address<scenejobs_get_local_scale_fn>(&hostGetLocalScale),
    address<scenejobs_get_local_to_world_matrix_fn>(&hostGetLocalToWorld),
    address<scenejobs_check_read_fn>(hostCheckRead),
    address<scenejobs_check_write_fn>(hostCheckWrite),
};

// The DLL as last mapped, whose exports the unwind exit calls through the recording entry.
std::atomic<const PeImage*> mappedDll{nullptr};

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

void* resolveHostFunction(const char* name) {
  {
    std::lock_guard<std::mutex> lock(host().mutex);
    host().resolvedNames.emplace_back(name);
  }
  for (int i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i)
    if (std::strcmp(name, hostFunctionNames[i]) == 0) {
      allowGuardTarget(hostFunctions[i]);  // handed out: a DLL built with Control Flow Guard may call it
      return hostFunctions[i];
    }
  return nullptr;
}

Library::Library(const std::string& path) : path_(path) {
  if (endsWith(path, ".dll")) {
#if !defined(__aarch64__)
    // The DLL's code is ARM64; mapping it here would only crash at the first call.
    throw std::runtime_error("cannot load " + path + ": the ARM64 DLL runs only on an aarch64 host");
#endif
    std::string error;
    image_ = loadPeImage(path, error);
    if (image_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + error);
    mappedDll = image_;
    allowGuardTarget(reinterpret_cast<void*>(&resolveHostFunction));  // also handed to the binders directly
    return;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
}

Library::~Library() {
  if (handle_ != nullptr) dlclose(handle_);
  if (image_ != nullptr) {
    const PeImage* mapped = image_;
    mappedDll.compare_exchange_strong(mapped, nullptr);
    unloadPeImage(image_);
  }
}

void* Library::find(const char* name) const {
  return image_ != nullptr ? findPeExport(image_, name) : dlsym(handle_, name);
}

namespace {

// The resolver of the load in progress. The library is handed resolveAllowing, which lets a
// DLL built with Control Flow Guard call what the resolver hands out, and nothing else.
Resolver loadingResolver = nullptr;
void* resolveAllowing(const char* name) {
  void* function = loadingResolver(name);
  if (function != nullptr) allowGuardTarget(function);
  return function;
}

}  // namespace

void Library::initialize(Resolver resolver) const {
  auto init = reinterpret_cast<scenejobs_load_entry>(find(SCENEJOBS_LOAD_EXPORT));
  if (init == nullptr) throw std::runtime_error(SCENEJOBS_LOAD_EXPORT " is not exported");
  loadingResolver = resolver;
  allowGuardTarget(reinterpret_cast<void*>(&resolveAllowing));
  init(&resolveAllowing);
}

JobEntry Library::entry(const char* moduleId) const {
  auto e = reinterpret_cast<JobEntry>(find(moduleId));
  if (e == nullptr) throw std::runtime_error(std::string(moduleId) + " is not exported");
  return e;
}

Library& Library::shared() {
  static Library* library = [] {
    const char* path = std::getenv("SCENEJOBS_LIBRARY");
#ifdef SCENEJOBS_DEFAULT_LIBRARY
    if (path == nullptr) path = SCENEJOBS_DEFAULT_LIBRARY;
#endif
    if (path == nullptr) throw std::runtime_error("SCENEJOBS_LIBRARY is not set");
    auto* l = new Library(path);
    l->initialize(&resolveHostFunction);
    return l;
  }();
  return *library;
}

std::optional<Failure> runGuarded(void (*fn)(void*), void* context) {
  sigjmp_buf target;
  Failure failure;
  sigjmp_buf* outerTarget = abortTarget;
  Failure* outerFailure = abortFailure;
  const bool outerThrows = abortThrows;
  abortTarget = &target;
  abortFailure = &failure;
  abortThrows = false;
  std::optional<Failure> result;
  if (sigsetjmp(target, 0) == 0) {
    fn(context);
  } else {
    result = failure;
  }
  abortTarget = outerTarget;
  abortFailure = outerFailure;
  abortThrows = outerThrows;
  return result;
}

namespace {

struct EntryCall {
  JobEntry entry;
  void *jobData, *transformArray, *patchContext, *ranges;
  int32_t jobIndex;
};

void callExport(void* p) {
  auto* c = static_cast<EntryCall*>(p);
  c->entry(c->jobData, c->transformArray, c->patchContext, c->ranges, c->jobIndex);
}

#if defined(__aarch64__)
// The unwind exit of the DLL, whose frames have no DWARF tables: the export is called through
// the entry that records the registers at the call, and x19-x28 and d8-d15 hold values that
// the library must give back; burst_abort unwinds the library's frames virtually from the
// registers captured at its own entry, notes whether that arrives at the recorded ones, and
// leaves by the jump.
std::optional<Failure> callDllUnwinding(EntryCall& call, const PeImage* image) {
  DllUnwind exit{{peImageBase(image), peImageSize(image)}, {}};
  for (int i = 0; i < 10; ++i) exit.atExportCall.x[i] = 0x5A5A000000000000ull + 19 + i;
  for (int i = 0; i < 8; ++i) exit.atExportCall.d[i] = 0x3FF0000000000000ull + 8 + i;
  DllUnwind* outer = std::exchange(dllUnwind, &exit);
  auto result = runGuarded(
      [](void* p) {
        auto* c = static_cast<EntryCall*>(p);
        testhost_callRecorded(&dllUnwind->atExportCall, c->entry, c->jobData, c->transformArray, c->patchContext,
                              c->ranges, c->jobIndex);
      },
      &call);
  dllUnwind = outer;
  return result;
}
#endif

// The unwind exit. For an ELF build burst_abort's exception unwinds through the library's
// frames to the catch in this frame, the one that called the export; the DLL's exports go to
// the virtual unwinder instead.
std::optional<Failure> callUnwinding(EntryCall& call) {
#if defined(__aarch64__)
  if (const PeImage* image = mappedDll.load(); image != nullptr) {
    const auto entry = reinterpret_cast<uintptr_t>(call.entry), base = reinterpret_cast<uintptr_t>(peImageBase(image));
    if (entry >= base && entry - base < peImageSize(image)) return callDllUnwinding(call, image);
  }
#endif
  const bool outerThrows = abortThrows;
  abortThrows = true;
  std::optional<Failure> result;
  try {
    callExport(&call);
  } catch (const JobAborted& aborted) {
    result = aborted.failure;
    noteUnwind("");
  }
  abortThrows = outerThrows;
  return result;
}

}  // namespace

std::optional<Failure> callEntry(JobEntry entry, void* jobData, void* transformArray, void* patchContext,
                                 void* ranges, int32_t jobIndex) {
  EntryCall call{entry, jobData, transformArray, patchContext, ranges, jobIndex};
  HostState& h = host();
  if (h.beforeEntry) h.beforeEntry(entry, jobData, transformArray, patchContext, ranges, jobIndex);
  const uint64_t own = readFloatControl();
  writeFloatControl(h.floatMode != nullptr ? h.floatMode->applied(own) : own);
  const uint64_t worker = readFloatControl();  // as the register holds it
  std::optional<Failure> result = h.abortExit == AbortExit::unwind ? callUnwinding(call) : runGuarded(&callExport, &call);
  const uint64_t after = readFloatControl();
  const uint64_t statusAfter = readFloatStatus();
  writeFloatControl(own);
  if (h.recordCalls) {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.entryFloatControls.push_back({worker, after, statusAfter});
  }
  return result;
}

namespace {

// Persistent worker threads, as an engine keeps them: starting threads per scheduling would
// dominate the time of small jobs. Worker 0 is the calling thread itself.
class WorkerPool {
 public:
  void run(int workers, const std::function<void(int)>& task) {
    if (workers == 1) return task(0);  // waking the pool would cost more than a small job
    std::lock_guard<std::mutex> runLock(runMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (static_cast<int>(threads_.size()) < workers - 1) {
        const int index = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, index] { serve(index); });
        threads_.back().detach();
      }
      task_ = &task;
      active_ = workers;
      remaining_ = workers - 1;
      ++generation_;
    }
    wake_.notify_all();
    task(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return remaining_ == 0; });
    task_ = nullptr;
  }

 private:
  void serve(int index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= active_) continue;
      const std::function<void(int)>* task = task_;
      lock.unlock();
      (*task)(index);
      lock.lock();
      if (--remaining_ == 0) done_.notify_all();
    }
  }

  std::mutex runMutex_, mutex_;
  std::condition_variable wake_, done_;
  std::vector<std::thread> threads_;
  const std::function<void(int)>* task_ = nullptr;
  int active_ = 0, remaining_ = 0;
  uint64_t generation_ = 0;
};

WorkerPool& workerPool() {
  static WorkerPool* pool = new WorkerPool;  // never destroyed: its threads outlive main
  return *pool;
}

}  // namespace

std::optional<Failure> runParallel(JobEntry entry, const void* record, size_t recordSize, const ParallelRun& run) {
  HostRangeTable ranges;
  ranges.total = run.total;
  ranges.rangeSize = run.rangeSize;
  ranges.workerRanges = run.workerRanges;
  const auto* bytes = static_cast<const unsigned char*>(record);
  std::vector<std::vector<unsigned char>> copies(run.workers, std::vector<unsigned char>(bytes, bytes + recordSize));
  std::vector<std::optional<Failure>> failures(run.workers);
  workerPool().run(run.workers, [&](int w) {
    failures[w] = callEntry(entry, copies[w].data(), run.transformArray, const_cast<PatchPolicy*>(run.patch), &ranges, w);
  });
  for (auto& f : failures)
    if (f) return f;
  return std::nullopt;
}

}  // namespace testhost
