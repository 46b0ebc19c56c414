// scenejobs checked arrays: window and safety checks in front of every element access.
#pragma once
#include <stdint.h>

#include "checked/job_array.h"
#include "checked/report.h"
#include "binding/host_table.h"

namespace sj {

// Passes when minIndex <= index <= maxIndex. The bounds are read from the record at every
// call, so a window the host patched takes effect at the next access. Indices counted in
// 64 bits compare against sign-extended bounds; the report gets the low 32 bits.
inline void checkWindow(const JobArray& array, int64_t index) {
  if (index < array.minIndex || index > array.maxIndex)
    reportOutOfRange(array, static_cast<int32_t>(static_cast<uint32_t>(index)));
}

// Calls the host's check with a copy of the handle on our own stack.
[[gnu::noinline]] void callHostSafetyCheck(void (*check)(const void*), const AtomicSafetyHandle& handle);

// Bit 0 of the version word takes part only in the read check, bit 1 only in the write
// check, bit 2 in neither. The host is called only when the masked versions differ.
inline void checkReadSafety(const JobArray& array) {
  if (array.safety.version != (*array.safety.versionWord & 0xFFFFFFF9u))
    callHostSafetyCheck(hostFunctionTable.CheckReadAndThrowNoEarlyOut_Injected, array.safety);
}

inline void checkWriteSafety(const JobArray& array) {
  if (array.safety.version != (*array.safety.versionWord & 0xFFFFFFFAu))
    callHostSafetyCheck(hostFunctionTable.CheckWriteAndThrowNoEarlyOut_Injected, array.safety);
}

template <typename T>
inline char* elementAddress(const JobArray& array, int64_t index) {
  return static_cast<char*>(array.buffer) + index * static_cast<int64_t>(sizeof(T));
}

// Window check, read safety check, then the read. Elements are copied bytewise so that
// host buffers need no particular alignment and NaN payloads pass unchanged.
template <typename T>
inline T checkedRead(const JobArray& array, int64_t index) {
  checkWindow(array, index);
  checkReadSafety(array);
  T value;
  __builtin_memcpy(&value, elementAddress<T>(array, index), sizeof(T));
  return value;
}

// Window check, write safety check, then the store.
template <typename T>
inline void checkedWrite(const JobArray& array, int64_t index, const T& value) {
  checkWindow(array, index);
  checkWriteSafety(array);
  __builtin_memcpy(elementAddress<T>(array, index), &value, sizeof(T));
}

}  // namespace sj
