// scenejobs checked arrays: the host's array view and its safety handle.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace sj {

// The host's access guard for one array.
struct AtomicSafetyHandle {
  const uint32_t* versionWord;  // the host's live version word for the array
  uint32_t version;             // version this view was issued with
  uint32_t handleTag;           // host value, handed back unchanged
};
static_assert(sizeof(AtomicSafetyHandle) == 16, "safety handle size");
static_assert(offsetof(AtomicSafetyHandle, versionWord) == 0, "versionWord offset");
static_assert(offsetof(AtomicSafetyHandle, version) == 8, "version offset");
static_assert(offsetof(AtomicSafetyHandle, handleTag) == 12, "handleTag offset");

// View of one host-owned array inside a job record; the library never writes it.
struct JobArray {
  void* buffer;      // element 0
  int32_t length;
  int32_t minIndex;  // least index the job may touch now
  int32_t maxIndex;  // greatest index the job may touch now (inclusive)
  uint32_t hostReserved0;
  AtomicSafetyHandle safety;
  uint64_t hostReserved1;
};
static_assert(sizeof(JobArray) == 48, "JobArray size");
static_assert(offsetof(JobArray, buffer) == 0, "buffer offset");
static_assert(offsetof(JobArray, length) == 8, "length offset");
static_assert(offsetof(JobArray, minIndex) == 12, "minIndex offset");
static_assert(offsetof(JobArray, maxIndex) == 16, "maxIndex offset");
static_assert(offsetof(JobArray, safety) == 24, "safety offset");

// A record's JobArray whose elements are T: the checked accesses take T from the field, so
// reading or writing it as another type does not compile.
template <typename T>
struct ArrayOf : JobArray {
  using Element = T;
};
static_assert(sizeof(ArrayOf<int32_t>) == sizeof(JobArray), "ArrayOf adds nothing to the layout");

}  // namespace sj
