// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#include "jobs/transform_sync/transform_sync_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "jobs/transform_sync/transform_sync_math.h"
#include "jobs/transform_sync/transform_sync_four_lane.h"
#include "math/build_config.h"
#include "math/vector.h"

namespace sj {

namespace {

using namespace transformsync;
using Job = TransformSyncJobData;
template <bool fastPaths> struct ItemMathChoice { using Type = FourLaneMath; };
template <> struct ItemMathChoice<false> { using Type = PlainMath; };
using ItemMath = ItemMathChoice<fastPathsBuilt>::Type;

// One transform getter call, the getter writing its T at the start of a V, an out area at least
// as large (a wider one lets four lanes be loaded whole, not float by float). The record is
// tested before every call, and the out area is zeroed so that a getter that writes less leaves
// no stack garbage behind.
template <typename V, typename T>
inline V hostReadAs(const CallerEnvironment& caller, void (*getter)(const TransformAccessRecord*, T*),
                    const TransformAccessRecord& transform) {
  static_assert(sizeof(V) >= sizeof(T), "room for the getter's value");
  if (transform.hierarchy == 0)
    abortJob(caller, "System.NullReferenceException", "The TransformAccess is not valid and points to an invalid hierarchy");
  V out;
  __builtin_memset(&out, 0, sizeof out);
  getter(&transform, reinterpret_cast<T*>(&out));
  return out;
}

template <typename T>
inline T hostRead(const CallerEnvironment& caller, void (*getter)(const TransformAccessRecord*, T*),
                  const TransformAccessRecord& transform) {
  return hostReadAs<T>(caller, getter, transform);
}

// A cached value is compared with the live one and replaced by a fresh read when the squared
// difference exceeds the threshold. NaN never counts as a change. Inlined, so that each call's
// field offset is a constant; out of line, the record and the offset take two registers that
// GCC spills around the getter calls (about a third more instructions per item on Arm).
template <typename T>
[[gnu::always_inline]] inline bool syncCached(const char* job, const CallerEnvironment& caller, Field<ArrayOf<T>> cache,
                                              int32_t u, float threshold, void (*getter)(const TransformAccessRecord*, T*),
                                              const TransformAccessRecord& transform) {
  using Cached = ItemMath::Cached<T>;
  const Cached live = hostReadAs<Cached>(caller, getter, transform);
  const Cached stored = ItemMath::loadCached<T>(checkedReadAddress(job, caller, cache, u));
  if (!ItemMath::differenceExceeds(stored, live, threshold)) return false;
  const Cached fresh = hostReadAs<Cached>(caller, getter, transform);
  __builtin_memcpy(checkedWriteAddress(job, caller, cache, u), &fresh, sizeof(T));  // the getter's T, at its start
  return true;
}

// What every item of a call uses: the host function table and staticRotation are not written
// while jobs run, so they are read, and the rotation's matrix made, once per call.
struct CallConstants {
  decltype(HostFunctionTable::GetPosition) getPosition = hostFunctionTable.GetPosition;
  decltype(HostFunctionTable::GetRotation) getRotation = hostFunctionTable.GetRotation;
  decltype(HostFunctionTable::GetLocalScale) getLocalScale = hostFunctionTable.GetLocalScale;
  decltype(HostFunctionTable::GetLocalToWorldMatrix) getLocalToWorldMatrix = hostFunctionTable.GetLocalToWorldMatrix;
  ItemMath::StaticRotation staticRotation = ItemMath::prepare(sj::staticRotation);
  ItemMath::Matrix staticRotationMatrix = ItemMath::fromMat4(rotationMatrix(sj::staticRotation, Vec3{0.0f, 0.0f, 0.0f}));
};

// Inlined into the frame's loop, so that registers are saved once per call rather than once
// per item.
[[gnu::always_inline]] inline void transformSyncStep(const char* job, const CallerEnvironment& caller, int32_t u,
                                                     const TransformAccessRecord& transform,
                                                     const CallConstants& call) {
  const float threshold = readField(job, SJ_FIELD(Job, changeThreshold));

  // All three are compared (and stored) whatever the others did.
  const bool positionMoved = syncCached(job, caller, SJ_FIELD(Job, positions), u, threshold, call.getPosition, transform);
  const bool rotationMoved = syncCached(job, caller, SJ_FIELD(Job, rotations), u, threshold, call.getRotation, transform);
  const bool scaleMoved = syncCached(job, caller, SJ_FIELD(Job, scales), u, threshold, call.getLocalScale, transform);
  if (!positionMoved && !rotationMoved && !scaleMoved && (checkedRead(job, caller, SJ_FIELD(Job, dirtyFlags), u) & 1u) == 0) return;

  using M = ItemMath;
  M::Matrix item;
  if (checkedRead(job, caller, SJ_FIELD(Job, matrixModes), u) == 1) {
    // The host's matrix carries the scale; the static rotation is applied first.
    const Mat4 localToWorld = hostRead(caller, call.getLocalToWorldMatrix, transform);
    item = M::product(M::fromMat4(localToWorld), call.staticRotationMatrix);
  } else {
    // A fresh rotation and the stored position; the scale is not used.
    const M::Rotation r = hostReadAs<M::Rotation>(caller, call.getRotation, transform);
    const Vec3 p = checkedRead(job, caller, SJ_FIELD(Job, positions), u);
    item = M::fromRotation(r, call.staticRotation, p);
  }

  M::storeSwapped(checkedWriteAddress(job, caller, SJ_FIELD(Job, swappedMatrices), u), item);
  const M::Matrix boxLocal = M::load(checkedReadAddress(job, caller, SJ_FIELD(Job, boxLocalMatrices), u));
  const M::BoxWorld boxWorld = M::boxWorld(item, boxLocal);
  M::store(checkedWriteAddress(job, caller, SJ_FIELD(Job, boxWorldMatrices), u), boxWorld.matrix);
  M::storeSphere(checkedWriteAddress(job, caller, SJ_FIELD(Job, boxSpheres), u), boxWorld.sphere);
  checkedWrite(job, caller, SJ_FIELD(Job, dirtyFlags), u, uint8_t{0});
}

}  // namespace

void transformSyncJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                      CallerEnvironment caller) {
  const CallConstants call;
  runTransformFor(jobData, transformArray, patchContext, ranges, jobIndex, caller,
                  [call](const char* job, const CallerEnvironment& caller, int32_t u, const TransformAccessRecord& transform) {
                    transformSyncStep(job, caller, u, transform, call);
                  });
}

}  // namespace sj
