// scenejobs checked arrays: the host call behind a failed fast safety check.
#include "checked/checked.h"

namespace sj {

void callHostSafetyCheck(const CallerEnvironment& caller, void (*check)(const void*), const char* handle) {
  const AtomicSafetyHandle copy = readField<AtomicSafetyHandle>(handle, 0);
  const CallerFloatEnvironment environment(caller);
  check(&copy);
}

}  // namespace sj
