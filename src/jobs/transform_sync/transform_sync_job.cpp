// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#include "jobs/transform_sync/transform_sync_job.h"

#include "binding/frames.h"
#include "checked/checked.h"
#include "jobs/transform_sync/transform_sync_lanes.h"
#include "jobs/transform_sync/transform_sync_math.h"
#include "math/build_config.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {

namespace {

using namespace transformsync;
using Job = TransformSyncJobData;

// The per-element form of the step's matrix operations, the reference: Mat4 values and the
// out-of-line functions of transform_sync_math.h. LaneForm (transform_sync_lanes.h) offers the same.
struct PerElementForm {
  using Matrix = Mat4;
  using StaticRotation = Quat;  // staticRotation as fromRotation takes it
  static StaticRotation prepare(const Quat& s) { return s; }
  template <typename T>
  static T cached(const T& value) {
    return value;
  }
  template <typename T>
  static bool differenceExceeds(const T& stored, const T& live, float threshold) {
    return squaredDifference(stored, live) > threshold;
  }
  static Matrix fromMat4(const Mat4& m) { return m; }
  static Matrix load(const char* element) { return readField<Mat4>(element, 0); }
  static void store(char* element, const Matrix& m) { __builtin_memcpy(element, &m, sizeof m); }
  static void storeSwapped(char* element, const Matrix& m) { store(element, Mat4{m.c0, m.c2, m.c1, m.c3}); }
  static Matrix product(const Matrix& a, const Matrix& b) { return transformsync::product(a, b); }
  using Rotation = Quat;
  static Matrix fromRotation(const Rotation& r, const StaticRotation& s, const Vec3& t) {
    return itemFromRotation(r, s, t);
  }
  struct BoxWorld {
    Mat4 matrix;
    SphereRecord sphere;
  };
  static BoxWorld boxWorld(const Matrix& item, const Matrix& boxLocal) {
    const Mat4 w = transformsync::product(item, boxLocal);
    return BoxWorld{w, boxSphere(w)};
  }
  static void storeSphere(char* element, const SphereRecord& s) { __builtin_memcpy(element, &s, sizeof s); }
};

// The form the step runs: the four lanes where the build has its fast paths.
[[maybe_unused]] constexpr auto chosenForm() {
  if constexpr (fastPathsBuilt)
    return LaneForm{};
  else
    return PerElementForm{};
}
using ItemForm = decltype(chosenForm());

// A getter's value, read back from its out area. A 12-byte value is read float by float: the
// host writes it in two or three stores, and a load that spans two of them (or one of them and
// the zeroing) cannot be served from the store buffer and waits until the stores reach the
// cache. The volatile reads keep the compiler from joining them into wider loads. Quaternions
// and matrices are read in the 16-byte pieces that the host writes them in.
template <typename T>
inline T readBack(const T& out) {
  return out;
}
inline Vec3 readBack(const Vec3& out) {
  const volatile float* f = &out.x;
  return Vec3{f[0], f[1], f[2]};
}

// A value from and into its cache element; a 12-byte one float by float too, so that no
// compiler copies it through a stack slot that it writes in one width and reads in another.
template <typename T>
inline T readValue(const char* element) {
  return readField<T>(element, 0);
}
template <>
inline Vec3 readValue<Vec3>(const char* element) {
  return Vec3{readField<float>(element, 0), readField<float>(element, 4), readField<float>(element, 8)};
}
template <typename T>
inline void writeValue(char* element, const T& value) {
  __builtin_memcpy(element, &value, sizeof value);
}
inline void writeValue(char* element, const Vec3& value) {
  __builtin_memcpy(element + 0, &value.x, 4);
  __builtin_memcpy(element + 4, &value.y, 4);
  __builtin_memcpy(element + 8, &value.z, 4);
}

// One transform getter call, its T read back as a V of the same size (a quaternion as four
// lanes). The out area is zeroed first, so that a getter that writes less leaves zeros rather
// than stack garbage, and whole sixteen bytes at a time: one store for a 12-byte value too.
template <typename V, typename T>
inline V hostReadAs(void (*getter)(const TransformAccessRecord*, T*), const TransformAccessRecord& transform) {
  static_assert(sizeof(V) == sizeof(T), "the getter's value");
  union {
    V value;
    simd::Float4 words[(sizeof(V) + 15) / 16];
  } out;
  __builtin_memset(&out, 0, sizeof out);
  getter(&transform, reinterpret_cast<T*>(&out.value));
  return readBack(out.value);
}

template <typename T>
inline T hostRead(void (*getter)(const TransformAccessRecord*, T*), const TransformAccessRecord& transform) {
  return hostReadAs<T>(getter, transform);
}

// A cached value is compared with the live one and replaced by a fresh read when the squared
// difference exceeds the threshold. NaN never counts as a change. Always inlined, so that the
// field offset is a constant and the record and offset hold no registers across the getter calls.
template <typename T>
[[gnu::always_inline]] inline bool syncCached(const char* job, const CallerEnvironment& caller, Field<ArrayOf<T>> cache,
                                              int32_t userIndex, float threshold,
                                              void (*getter)(const TransformAccessRecord*, T*),
                                              const TransformAccessRecord& transform) {
  const auto live = ItemForm::cached(hostRead(getter, transform));
  const auto stored = ItemForm::cached(readValue<T>(checkedReadAddress(job, caller, cache, userIndex)));
  if (!ItemForm::differenceExceeds(stored, live, threshold)) return false;
  const T fresh = hostRead(getter, transform);
  writeValue(checkedWriteAddress(job, caller, cache, userIndex), fresh);
  return true;
}

// What every item of a call uses: the host function table and staticRotation are not written
// while jobs run, so they are read, and the rotation's matrix made, once per call.
struct CallConstants {
  decltype(HostFunctionTable::GetPosition) getPosition = hostFunctionTable.GetPosition;
  decltype(HostFunctionTable::GetRotation) getRotation = hostFunctionTable.GetRotation;
  decltype(HostFunctionTable::GetLocalScale) getLocalScale = hostFunctionTable.GetLocalScale;
  decltype(HostFunctionTable::GetLocalToWorldMatrix) getLocalToWorldMatrix = hostFunctionTable.GetLocalToWorldMatrix;
  ItemForm::StaticRotation staticRotation = ItemForm::prepare(sj::staticRotation);
  ItemForm::Matrix staticRotationMatrix = ItemForm::fromMat4(rotationMatrix(sj::staticRotation, Vec3{0.0f, 0.0f, 0.0f}));
};

// Inlined into the frame's loop, so that registers are saved once per call rather than once
// per item.
[[gnu::always_inline]] inline void transformSyncStep(const char* job, const CallerEnvironment& caller,
                                                     int32_t userIndex, const TransformAccessRecord& transform,
                                                     const CallConstants& call) {
  using Form = ItemForm;
  // The record is the frame's copy, which every getter receives as const: it is tested once,
  // before the item's first call.
  if (transform.hierarchy == 0)
    abortJob(caller, "System.NullReferenceException", "The TransformAccess is not valid and points to an invalid hierarchy");
  const float threshold = readField(job, SJ_FIELD(Job, changeThreshold));

  // All three are compared (and stored) whatever the others did.
  const bool positionMoved =
      syncCached(job, caller, SJ_FIELD(Job, positions), userIndex, threshold, call.getPosition, transform);
  const bool rotationMoved =
      syncCached(job, caller, SJ_FIELD(Job, rotations), userIndex, threshold, call.getRotation, transform);
  const bool scaleMoved =
      syncCached(job, caller, SJ_FIELD(Job, scales), userIndex, threshold, call.getLocalScale, transform);
  if (!positionMoved && !rotationMoved && !scaleMoved &&
      (checkedRead(job, caller, SJ_FIELD(Job, dirtyFlags), userIndex) & 1u) == 0)
    return;

  Form::Matrix itemMatrix;
  if (checkedRead(job, caller, SJ_FIELD(Job, matrixModes), userIndex) == 1) {
    // The host's matrix carries the scale; the static rotation is applied first.
    const Mat4 localToWorld = hostRead(call.getLocalToWorldMatrix, transform);
    itemMatrix = Form::product(Form::fromMat4(localToWorld), call.staticRotationMatrix);
  } else {
    // A fresh rotation and the stored position; the scale is not used.
    const Form::Rotation rotation = hostReadAs<Form::Rotation>(call.getRotation, transform);
    const Vec3 position = checkedRead(job, caller, SJ_FIELD(Job, positions), userIndex);
    itemMatrix = Form::fromRotation(rotation, call.staticRotation, position);
  }

  Form::storeSwapped(checkedWriteAddress(job, caller, SJ_FIELD(Job, swappedMatrices), userIndex), itemMatrix);
  const Form::Matrix boxLocal =
      Form::load(checkedReadAddress(job, caller, SJ_FIELD(Job, boxLocalMatrices), userIndex));
  const Form::BoxWorld boxWorld = Form::boxWorld(itemMatrix, boxLocal);
  Form::store(checkedWriteAddress(job, caller, SJ_FIELD(Job, boxWorldMatrices), userIndex), boxWorld.matrix);
  Form::storeSphere(checkedWriteAddress(job, caller, SJ_FIELD(Job, boxSpheres), userIndex), boxWorld.sphere);
  checkedWrite(job, caller, SJ_FIELD(Job, dirtyFlags), userIndex, uint8_t{0});
}

}  // namespace

void transformSyncJob(void* jobData, void* transformArray, void* patchContext, void* ranges, int32_t jobIndex,
                      CallerEnvironment caller) {
  const CallConstants call;
  runTransformFor(jobData, transformArray, patchContext, ranges, jobIndex, caller,
                  [call](const char* job, const CallerEnvironment& caller, int32_t userIndex,
                         const TransformAccessRecord& transform) {
                    transformSyncStep(job, caller, userIndex, transform, call);
                  });
}

}  // namespace sj
