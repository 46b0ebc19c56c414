// scenejobs checked arrays: the host call behind a failed fast safety check.
#include "checked/checked.h"

namespace sj {

void callHostSafetyCheck(void (*check)(const void*), const char* handle) {
  const AtomicSafetyHandle copy = readField<AtomicSafetyHandle>(handle, 0);
  check(&copy);
}

}  // namespace sj
