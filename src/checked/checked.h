// scenejobs checked arrays: window and safety checks in front of every element access.
#pragma once
#include <stdint.h>

#include "checked/job_array.h"
#include "checked/report.h"
#include "binding/host_table.h"
#include "binding/record.h"

namespace sj {

// Every function here takes a JobArray as `array`, the address of its 48 bytes inside a host
// record, and copies out each field when it needs it: the record may sit at any alignment, a
// window the host patched takes effect at the next access, and a store that overwrote the
// record (an output may alias it) is seen by the next read.

// Passes when minIndex <= index <= maxIndex. Indices counted in 64 bits compare against
// sign-extended bounds; the report gets the low 32 bits.
inline void checkWindow(const char* array, int64_t index) {
  if (index < readField(array, SJ_FIELD(JobArray, minIndex)) || index > readField(array, SJ_FIELD(JobArray, maxIndex)))
    reportOutOfRange(array, static_cast<int32_t>(static_cast<uint32_t>(index)));
}

// Calls the host's check with a copy of the handle at `handle` on our own stack.
[[gnu::noinline]] void callHostSafetyCheck(void (*check)(const void*), const char* handle);

// The host is called only when the issued version differs from the live version word under
// the mask.
inline void checkSafety(const char* array, uint32_t versionMask, void (*hostCheck)(const void*)) {
  const char* handle = array + offsetof(JobArray, safety);
  const uint32_t* versionWord = readField(handle, SJ_FIELD(AtomicSafetyHandle, versionWord));
  if (readField(handle, SJ_FIELD(AtomicSafetyHandle, version)) != (readField<uint32_t>(versionWord, 0) & versionMask))
    callHostSafetyCheck(hostCheck, handle);
}

// Bit 0 of the version word takes part only in the read check, bit 1 only in the write
// check, bit 2 in neither.
inline void checkReadSafety(const char* array) {
  checkSafety(array, 0xFFFFFFF9u, hostFunctionTable.CheckReadAndThrowNoEarlyOut_Injected);
}

inline void checkWriteSafety(const char* array) {
  checkSafety(array, 0xFFFFFFFAu, hostFunctionTable.CheckWriteAndThrowNoEarlyOut_Injected);
}

template <typename T>
inline char* elementAddress(const char* array, int64_t index) {
  return static_cast<char*>(readField(array, SJ_FIELD(JobArray, buffer))) + index * static_cast<int64_t>(sizeof(T));
}

// Window check, read safety check, then the read of element `index` of the record's array
// `field`. Elements are copied bytewise so that host buffers need no particular alignment
// and NaN payloads pass unchanged.
template <typename T>
inline T checkedRead(const char* record, Field<ArrayOf<T>> field, int64_t index) {
  const char* array = record + field.offset;
  checkWindow(array, index);
  checkReadSafety(array);
  return readField<T>(elementAddress<T>(array, index), 0);
}

// Window check, write safety check, then the store. T is the field's element type and the
// value's type alike, so a value of another type does not compile.
template <typename T>
inline void checkedWrite(const char* record, Field<ArrayOf<T>> field, int64_t index, const T& value) {
  const char* array = record + field.offset;
  checkWindow(array, index);
  checkWriteSafety(array);
  __builtin_memcpy(elementAddress<T>(array, index), &value, sizeof(T));
}

}  // namespace sj
