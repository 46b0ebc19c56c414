// scenejobs binding: the host call behind a failed fast safety check.
#include "binding/leaving_calls.h"

namespace sj {

void callHostSafetyCheck(const CallerEnvironment& caller, void (*check)(const void*), const char* handle) {
  SafetyHandleCopy copy;
  __builtin_memcpy(&copy, handle, sizeof copy);
  const CallerFloatEnvironment environment(caller);
  check(&copy);
}

}  // namespace sj
