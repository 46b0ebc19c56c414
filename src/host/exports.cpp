// scenejobs exports: the load protocol and the four job entries, under the host's names.
#include "host/frames.h"
#include "host/host_table.h"
#include "jobs/box_depth/box_depth_job.h"
#include "jobs/cone_depth/cone_depth_job.h"
#include "jobs/draw_batch/draw_batch_job.h"
#include "jobs/transform_sync/transform_sync_job.h"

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

#define SJ_MODULE_TRANSFORM_SYNC "670478f3fb3f285eeace534fbe61a03e"
#define SJ_MODULE_BOX_DEPTH "fbc079948c97a98cd097eb9cc996cc4a"
#define SJ_MODULE_DRAW_BATCH "aa309157da5950aa53ed6075709e6e40"
#define SJ_MODULE_CONE_DEPTH "2230a143748f5ecbc3a89a75bf0ad747"

namespace {

using sj::hostFunctionTable;

// Each result is stored at once, in table order, without any check.
void bindHostFunctions(sj::Resolver resolve) {
  using T = sj::HostFunctionTable;
  hostFunctionTable.burst_abort = reinterpret_cast<decltype(T::burst_abort)>(resolve("burst_abort"));
  hostFunctionTable.GetSortedToUserIndex = reinterpret_cast<decltype(T::GetSortedToUserIndex)>(
      resolve("UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex"));
  hostFunctionTable.GetSortedTransformAccess = reinterpret_cast<decltype(T::GetSortedTransformAccess)>(
      resolve("UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess"));
  hostFunctionTable.GetWorkStealingRange = reinterpret_cast<decltype(T::GetWorkStealingRange)>(
      resolve("Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"));
  hostFunctionTable.PatchBufferMinMaxRanges = reinterpret_cast<decltype(T::PatchBufferMinMaxRanges)>(
      resolve("Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"));
  hostFunctionTable.GetPosition =
      reinterpret_cast<decltype(T::GetPosition)>(resolve("UnityEngine.Jobs.TransformAccess::GetPosition"));
  hostFunctionTable.GetRotation =
      reinterpret_cast<decltype(T::GetRotation)>(resolve("UnityEngine.Jobs.TransformAccess::GetRotation"));
  hostFunctionTable.GetLocalScale =
      reinterpret_cast<decltype(T::GetLocalScale)>(resolve("UnityEngine.Jobs.TransformAccess::GetLocalScale"));
  hostFunctionTable.GetLocalToWorldMatrix = reinterpret_cast<decltype(T::GetLocalToWorldMatrix)>(
      resolve("UnityEngine.Jobs.TransformAccess::GetLocalToWorldMatrix"));
  hostFunctionTable.CheckReadAndThrowNoEarlyOut_Injected =
      reinterpret_cast<decltype(T::CheckReadAndThrowNoEarlyOut_Injected)>(
          resolve("Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"));
  hostFunctionTable.CheckWriteAndThrowNoEarlyOut_Injected =
      reinterpret_cast<decltype(T::CheckWriteAndThrowNoEarlyOut_Injected)>(
          resolve("Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"));
}

// (-0.70710677, 0, 0, 0.70710677): -90 degrees about x, by exact bit pattern.
void storeStaticRotation() {
  sj::staticRotation = sj::Quat{sj::bitsFloat(0xBF3504F3u), sj::bitsFloat(0x00000000u), sj::bitsFloat(0x00000000u),
                                sj::bitsFloat(0x3F3504F3u)};
}

}  // namespace

#define SJ_DECLARE_MODULE(id, job)                                                                      \
  extern "C" SJ_VISIBLE void bindExternals_##job(sj::Resolver) SJ_EXPORT("burst.initialize.externals." id); \
  extern "C" SJ_VISIBLE void initializeStatics_##job() SJ_EXPORT("burst.initialize.statics." id);          \
  extern "C" SJ_VISIBLE void jobEntry_##job(void*, void*, void*, void*, int32_t) SJ_EXPORT(id);            \
  void bindExternals_##job(sj::Resolver resolve) { bindHostFunctions(resolve); }                          \
  void initializeStatics_##job() { storeStaticRotation(); }

SJ_DECLARE_MODULE(SJ_MODULE_TRANSFORM_SYNC, transformSync)
SJ_DECLARE_MODULE(SJ_MODULE_BOX_DEPTH, boxDepth)
SJ_DECLARE_MODULE(SJ_MODULE_DRAW_BATCH, drawBatch)
SJ_DECLARE_MODULE(SJ_MODULE_CONE_DEPTH, coneDepth)

void jobEntry_transformSync(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex) {
  sj::runTransformFor(jobData, static_cast<const sj::TransformArrayRecord*>(transformArray), patchContext,
                      static_cast<const sj::JobRangeTable*>(ranges), jobIndex, sj::transformSyncStep);
}

void jobEntry_boxDepth(void* jobData, void*, void* patchContext, void* ranges, int32_t jobIndex) {
  sj::runWorkStealingFor(jobData, patchContext, static_cast<const sj::JobRangeTable*>(ranges), jobIndex,
                         sj::boxDepthStep);
}

void jobEntry_drawBatch(void* jobData, void*, void*, void*, int32_t) { sj::runSingleJob(jobData, sj::drawBatchRun); }

void jobEntry_coneDepth(void* jobData, void*, void* patchContext, void* ranges, int32_t jobIndex) {
  sj::runWorkStealingFor(jobData, patchContext, static_cast<const sj::JobRangeTable*>(ranges), jobIndex,
                         sj::coneDepthStep);
}

extern "C" SJ_VISIBLE void initializeLibrary(sj::Resolver) SJ_EXPORT("burst.initialize");

// Binders in module order, then the statics initialisers in the same order.
void initializeLibrary(sj::Resolver resolve) {
  bindExternals_transformSync(resolve);
  bindExternals_boxDepth(resolve);
  bindExternals_drawBatch(resolve);
  bindExternals_coneDepth(resolve);
  initializeStatics_transformSync();
  initializeStatics_boxDepth();
  initializeStatics_drawBatch();
  initializeStatics_coneDepth();
}
