// scenejobs checked arrays: window and safety checks in front of every element access.
#pragma once
#include <stdint.h>

#include "checked/job_array.h"
#include "checked/report.h"
#include "binding/host_table.h"
#include "binding/leaving_calls.h"
#include "binding/record.h"

namespace sj {

static_assert(sizeof(AtomicSafetyHandle) == sizeof(SafetyHandleCopy), "the host's check gets the whole handle");

// Every function here takes a JobArray as `array`, the address of its 48 bytes inside a host
// record, and copies out each field when it needs it: the record may sit at any alignment, a
// window the host patched takes effect at the next access, and a store that overwrote the
// record (an output may alias it) is seen by the next read. Each check also takes the caller's
// environment, which only its host calls use: a report ends in burst_abort, and a host safety
// check may refuse and unwind.

// Passes when minIndex <= index <= maxIndex. Indices counted in 64 bits compare against
// sign-extended bounds; the report gets the low 32 bits. Both differences fit in 64 bits and
// one of them is negative exactly when a bound is crossed, so one sign test of their or
// decides, with no branch between the two comparisons.
inline void checkWindow(const char* array, const CallerEnvironment& caller, int64_t index) {
  const int64_t lo = readField(array, SJ_FIELD(JobArray, minIndex));
  const int64_t hi = readField(array, SJ_FIELD(JobArray, maxIndex));
  if (((index - lo) | (hi - index)) < 0)
    reportOutOfRange(array, caller, static_cast<int32_t>(static_cast<uint32_t>(index)));
}

// Whether indices first to last all pass the window check, for a caller that decides on a
// whole range at once.
inline bool windowHolds(const char* array, int64_t first, int64_t last) {
  return first >= readField(array, SJ_FIELD(JobArray, minIndex)) && last <= readField(array, SJ_FIELD(JobArray, maxIndex));
}

inline const uint32_t* versionWordOf(const char* array) {
  return readField(array + offsetof(JobArray, safety), SJ_FIELD(AtomicSafetyHandle, versionWord));
}

// Bit 0 of the version word takes part only in the read check, bit 1 only in the write
// check, bit 2 in neither.
constexpr uint32_t readVersionMask = 0xFFFFFFF9u;
constexpr uint32_t writeVersionMask = 0xFFFFFFFAu;

// Whether the issued version equals the live version word under the mask, so that the safety
// check passes without asking the host.
inline bool safetyPasses(const char* array, uint32_t versionMask) {
  const AtomicSafetyHandle handle = readField(array, SJ_FIELD(JobArray, safety));
  return handle.version == (readField<uint32_t>(handle.versionWord, 0) & versionMask);
}

inline bool readSafetyPasses(const char* array) { return safetyPasses(array, readVersionMask); }
inline bool writeSafetyPasses(const char* array) { return safetyPasses(array, writeVersionMask); }

// The host is called only when the versions differ under the mask.
inline void checkReadSafety(const char* array, const CallerEnvironment& caller) {
  if (!readSafetyPasses(array))
    callHostSafetyCheck(caller, hostFunctionTable.CheckReadAndThrowNoEarlyOut_Injected,
                        array + offsetof(JobArray, safety));
}

inline void checkWriteSafety(const char* array, const CallerEnvironment& caller) {
  if (!writeSafetyPasses(array))
    callHostSafetyCheck(caller, hostFunctionTable.CheckWriteAndThrowNoEarlyOut_Injected,
                        array + offsetof(JobArray, safety));
}

template <typename T>
inline char* elementAddress(const char* array, int64_t index) {
  return static_cast<char*>(readField(array, SJ_FIELD(JobArray, buffer))) + index * static_cast<int64_t>(sizeof(T));
}

// Window check and read safety check of element `index` of the record's array `field`, then
// its address, for a caller that copies the element out at once.
template <typename T>
inline const char* checkedReadAddress(const char* record, const CallerEnvironment& caller, Field<ArrayOf<T>> field,
                                      int64_t index) {
  const char* array = record + field.offset;
  checkWindow(array, caller, index);
  checkReadSafety(array, caller);
  return elementAddress<T>(array, index);
}

// Window check and write safety check, then the address, for a caller that stores the element
// at once.
template <typename T>
inline char* checkedWriteAddress(const char* record, const CallerEnvironment& caller, Field<ArrayOf<T>> field,
                                 int64_t index) {
  const char* array = record + field.offset;
  checkWindow(array, caller, index);
  checkWriteSafety(array, caller);
  return elementAddress<T>(array, index);
}

// Window check, read safety check, then the read. Elements are copied bytewise so that host
// buffers need no particular alignment and NaN payloads pass unchanged.
template <typename T>
inline T checkedRead(const char* record, const CallerEnvironment& caller, Field<ArrayOf<T>> field, int64_t index) {
  return readField<T>(checkedReadAddress(record, caller, field, index), 0);
}

// Window check, write safety check, then the store. T is the field's element type and the
// value's type alike, so a value of another type does not compile.
template <typename T>
inline void checkedWrite(const char* record, const CallerEnvironment& caller, Field<ArrayOf<T>> field, int64_t index,
                         const T& value) {
  __builtin_memcpy(checkedWriteAddress(record, caller, field, index), &value, sizeof(T));
}

}  // namespace sj
