// scenejobs binding: the two host calls that may leave a job without coming back into the library.
//
// burst_abort never returns, and a safety check that refuses raises the host's error instead of
// returning. Each is called in the caller's floating-point environment, set just before the call,
// and no other host call may leave a job. So however the host leaves (an exception that unwinds
// through the library's frames, or a jump past them), the worker already holds its own
// environment, and nothing in those frames needs restoring: the library keeps no state of its own
// while a job runs, and every other host function returns into the library with the register as
// it found it.
#pragma once
#include <stdint.h>

#include "binding/float_environment.h"
#include "binding/host_table.h"

namespace sj {

// Hands the host its exception and never comes back; a host that did return would otherwise
// let the job continue past a failed check, so stop the process instead.
[[noreturn]] inline void abortJob(const CallerEnvironment& caller, const char* exceptionType, const char* message) {
  const CallerFloatEnvironment environment(caller);
  hostFunctionTable.burst_abort(exceptionType, message);
  failFast();
}

// The 16 bytes of an array's safety handle, copied to the library's stack for the host's check.
struct SafetyHandleCopy {
  alignas(8) unsigned char bytes[16];
};

// Calls the host's check with a copy of the handle at `handle`, and sets the library's
// environment again when the check returns (it allows the access).
[[gnu::noinline]] void callHostSafetyCheck(const CallerEnvironment& caller, void (*check)(const void*),
                                           const char* handle);

}  // namespace sj
