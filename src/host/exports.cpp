// scenejobs exports: the load protocol and the four job entries, under the host's names.
#include "binding/float_environment.h"
#include "binding/host_table.h"
#include "jobs/box_depth/box_depth_job.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/draw_batch/draw_batch_job.h"
#include "jobs/transform_sync/transform_sync_job.h"
#include "scenejobs/job_list.h"

// The host looks the entries up by names that are not C++ identifiers, so each one is given
// its symbol name directly. GCC hands the name to the assembler as written, and names that
// start with a digit must be quoted there; clang quotes them itself. On Windows the .def
// file exports the entries; elsewhere default visibility does.
#if defined(__clang__)
#define SJ_EXPORT(symbol) __asm__(symbol)
#else
#define SJ_EXPORT(symbol) __asm__("\"" symbol "\"")
#endif
#if defined(_WIN32)
#define SJ_VISIBLE
#else
#define SJ_VISIBLE __attribute__((visibility("default")))
#endif

namespace {

using sj::hostFunctionTable;

// Stands in for a host function that the resolver did not provide: the first call through it
// ends the process as an abort that returned does, instead of jumping to address zero. One stub
// per signature, so the call through the table needs no check and no cast of the call.
template <typename Result, typename... Arguments>
Result missingHostFunction(Arguments...) {
  sj::failFast();
}

template <typename Result, typename... Arguments>
constexpr auto missingFor(Result (*)(Arguments...)) {
  return &missingHostFunction<Result, Arguments...>;
}

template <typename Function>
Function resolved(void* address) {
  return address != nullptr ? reinterpret_cast<Function>(address) : missingFor(Function{});
}

// Each result is stored at once, in table order; a null one as its stub.
void bindHostFunctions(sj::Resolver resolve) {
  using T = sj::HostFunctionTable;
  hostFunctionTable.burst_abort = resolved<decltype(T::burst_abort)>(resolve("burst_abort"));
  hostFunctionTable.GetSortedToUserIndex = resolved<decltype(T::GetSortedToUserIndex)>(
      resolve("UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex"));
  hostFunctionTable.GetSortedTransformAccess = resolved<decltype(T::GetSortedTransformAccess)>(
      resolve("UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess"));
  hostFunctionTable.GetWorkStealingRange = resolved<decltype(T::GetWorkStealingRange)>(
      resolve("Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"));
  hostFunctionTable.PatchBufferMinMaxRanges = resolved<decltype(T::PatchBufferMinMaxRanges)>(
      resolve("Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"));
  hostFunctionTable.GetPosition =
      resolved<decltype(T::GetPosition)>(resolve("UnityEngine.Jobs.TransformAccess::GetPosition"));
  hostFunctionTable.GetRotation =
      resolved<decltype(T::GetRotation)>(resolve("UnityEngine.Jobs.TransformAccess::GetRotation"));
  hostFunctionTable.GetLocalScale =
      resolved<decltype(T::GetLocalScale)>(resolve("UnityEngine.Jobs.TransformAccess::GetLocalScale"));
  hostFunctionTable.GetLocalToWorldMatrix = resolved<decltype(T::GetLocalToWorldMatrix)>(
      resolve("UnityEngine.Jobs.TransformAccess::GetLocalToWorldMatrix"));
  hostFunctionTable.CheckReadAndThrowNoEarlyOut_Injected =
      resolved<decltype(T::CheckReadAndThrowNoEarlyOut_Injected)>(
          resolve("Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"));
  hostFunctionTable.CheckWriteAndThrowNoEarlyOut_Injected =
      resolved<decltype(T::CheckWriteAndThrowNoEarlyOut_Injected)>(
          resolve("Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"));
}

// (-0.70710677, 0, 0, 0.70710677): -90 degrees about x, by exact bit pattern.
void storeStaticRotation() {
  sj::staticRotation = sj::Quat{sj::floatFromBits(0xBF3504F3u), sj::floatFromBits(0x00000000u), sj::floatFromBits(0x00000000u),
                                sj::floatFromBits(0x3F3504F3u)};
}

}  // namespace

// Each job gets its binder, its statics initialiser and its entry, which runs the job in the
// library's floating-point environment.
#define SJ_DECLARE_JOB(job, id)                                                                     \
  extern "C" SJ_VISIBLE void bindExternals_##job(sj::Resolver) SJ_EXPORT("burst.initialize.externals." id); \
  extern "C" SJ_VISIBLE void initializeStatics_##job() SJ_EXPORT("burst.initialize.statics." id);          \
  extern "C" SJ_VISIBLE void jobEntry_##job(void*, void*, void*, void*, int32_t) SJ_EXPORT(id);            \
  void bindExternals_##job(sj::Resolver resolve) { bindHostFunctions(resolve); }                          \
  void initializeStatics_##job() { storeStaticRotation(); sj::learnProcessor(); }                       \
  void jobEntry_##job(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex) { \
    const sj::LibraryFloatEnvironment environment;                                                      \
    sj::job##Job(jobData, transformArray, patchContext, ranges, jobIndex, environment.caller());        \
  }
SCENEJOBS_JOB_LIST(SJ_DECLARE_JOB)

extern "C" SJ_VISIBLE void initializeLibrary(sj::Resolver) SJ_EXPORT("burst.initialize");

// Binders in module order, then the statics initialisers in the same order.
void initializeLibrary(sj::Resolver resolve) {
#define SJ_BIND_JOB(job, id) bindExternals_##job(resolve);
#define SJ_INITIALIZE_JOB(job, id) initializeStatics_##job();
  SCENEJOBS_JOB_LIST(SJ_BIND_JOB)
  SCENEJOBS_JOB_LIST(SJ_INITIALIZE_JOB)
}
