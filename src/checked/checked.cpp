// scenejobs checked arrays: the host call behind a failed fast safety check.
#include "checked/checked.h"

namespace sj {

void callHostSafetyCheck(void (*check)(const void*), const AtomicSafetyHandle& handle) {
  AtomicSafetyHandle copy = handle;
  check(&copy);
}

}  // namespace sj
