// scenejobs binding: the table of host functions resolved by name at load time.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "math/vector.h"
#include "math/processor.h"

namespace sj {

// Names one transform to the host's getters; the library hands them its own copy.
struct TransformAccessRecord {
  uint64_t hierarchy;   // zero: the record is not valid
  int32_t index;        // opaque, copied unchanged
  uint8_t stealingFlag; // 1 in the work-stealing mode, 0 in the fixed-range mode
  uint8_t hostBytes[3];
};
static_assert(sizeof(TransformAccessRecord) == 16, "TransformAccessRecord size");
static_assert(offsetof(TransformAccessRecord, index) == 8, "index offset");
static_assert(offsetof(TransformAccessRecord, stealingFlag) == 12, "stealingFlag offset");

using Resolver = void* (*)(const char* name);

// Entries in binding order; every binder fills all eleven. The host's arrays and records come
// as untyped pointers: they have no alignment the library may assume, so it copies bytes out.
struct HostFunctionTable {
  void (*burst_abort)(const char* exceptionType, const char* message);
  const void* (*GetSortedToUserIndex)(uint64_t arrayHandle);      // int32 per sorted position
  const void* (*GetSortedTransformAccess)(uint64_t arrayHandle);  // TransformAccessRecord per sorted position
  // ranges is the JobRangeTable. Only the low 8 bits of the result carry the boolean.
  uint32_t (*GetWorkStealingRange)(const void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end);
  void (*PatchBufferMinMaxRanges)(void* patchContext, void* jobData, int32_t start, int32_t count);
  void (*GetPosition)(const TransformAccessRecord* transform, Vec3* out);
  void (*GetRotation)(const TransformAccessRecord* transform, Quat* out);
  void (*GetLocalScale)(const TransformAccessRecord* transform, Vec3* out);
  void (*GetLocalToWorldMatrix)(const TransformAccessRecord* transform, Mat4* out);
  void (*CheckReadAndThrowNoEarlyOut_Injected)(const void* safetyHandleCopy);
  void (*CheckWriteAndThrowNoEarlyOut_Injected)(const void* safetyHandleCopy);
};
static_assert(sizeof(HostFunctionTable) == 11 * sizeof(void*), "one pointer per host function");

// Written only while loading; read-only while jobs run.
extern HostFunctionTable hostFunctionTable;

// The library's one static value: a rotation by -90 degrees about x, zero until loaded.
extern Quat staticRotation;

#if SJ_AVX2_FORMS
// Whether the jobs take the AVX2 forms: the processor's answer, asked while loading (asking in
// a job call would cost microseconds every call). False until loaded, so the baseline forms.
extern bool avx2FormsChosen;
inline void learnProcessor() { avx2FormsChosen = processorRunsAvx2(); }
#else
inline void learnProcessor() {}  // one form only
#endif

// The platform's fail-fast reasons the library gives.
enum FailFastReason : unsigned long long {
  failFastStackCookie = 2,  // FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
  failFastFatalAppExit = 7, // FAST_FAIL_FATAL_APP_EXIT
};

// Ends the process where nothing else can be done, in a form a crash report names: the
// platform's fail-fast on Windows (brk #0xF003, the reason in x0), the compiler's trap elsewhere.
[[noreturn]] inline void failFast(FailFastReason why = failFastFatalAppExit) {
#if defined(_WIN32) && defined(__aarch64__)
  register unsigned long long reason __asm__("x0") = why;
  __asm__ volatile("brk #0xF003" : : "r"(reason) : "memory");
  __builtin_unreachable();
#else
  (void)why;
  __builtin_trap();
#endif
}

}  // namespace sj
