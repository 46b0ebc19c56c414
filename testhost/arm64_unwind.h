// Substitute host engine for scenejobs: a virtual unwinder for the Windows ARM64 build of the
// library. The engine leaves a failed job by an exception that unwinds through the library's
// frames with the image's .pdata/.xdata; this unwinder undoes those frames the same way, from
// the registers at a call the library made into the host back to the host's call into the
// library, so that a test can compare what it recovers with what the host recorded there.
#pragma once
#include <cstdint>
#include <string>

#include "scenejobs/scenejobs.h"

namespace testhost {

// The registers a callee preserves under both ARM64 conventions (x19-x29 and the low halves of
// d8-d15), the stack pointer, and x30, the return address, as they are at a call.
struct Arm64Registers {
  uint64_t x[12];  // x19 to x30
  uint64_t sp;
  uint64_t d[8];  // d8 to d15
};
static_assert(sizeof(Arm64Registers) == 168, "the layout the assembly below reads and writes");

// A mapped PE image: its headers at `base`, then its sections.
struct Arm64Image {
  const uint8_t* base;
  uint64_t size;
};

// Undoes the image's frames from `atHostCall`, the registers at a call from the image's code
// into the host, until the return address leaves the image. Returns "" when the registers found
// there equal `atImageCall`, the registers at the host's call into the image; otherwise what
// went wrong. Every read of the image and of the stack is checked first (the stack only between
// the two calls' stack pointers), so that wrong unwind data is reported instead of crashing.
std::string checkUnwind(const Arm64Image& image, const Arm64Registers& atHostCall, const Arm64Registers& atImageCall);

#if defined(__aarch64__)
extern "C" {
// Calls entry(jobData, transformArray, patchContext, ranges, jobIndex) with x19-x28 and d8-d15
// loaded from *atCall, and records the frame pointer, stack pointer and return address of the
// call in *atCall.
void testhost_callRecorded(Arm64Registers* atCall, scenejobs_job_entry entry, void* jobData, void* transformArray,
                           void* patchContext, void* ranges, int32_t jobIndex);

// Entries of the host functions that can end a job: each captures the registers at the
// library's call and passes them on to the host's function after it (defined by the host).
void testhost_abortEntry(const char* exceptionType, const char* message);
void testhost_checkReadEntry(const scenejobs_atomic_safety_handle* handle);
void testhost_checkWriteEntry(const scenejobs_atomic_safety_handle* handle);
void testhost_abortAfterEntry(const char* exceptionType, const char* message, const Arm64Registers* atCall);
void testhost_checkReadAfterEntry(const scenejobs_atomic_safety_handle* handle, const Arm64Registers* atCall);
void testhost_checkWriteAfterEntry(const scenejobs_atomic_safety_handle* handle, const Arm64Registers* atCall);
}
#endif

}  // namespace testhost
