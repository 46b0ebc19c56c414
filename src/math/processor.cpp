// scenejobs math: whether the processor runs the AVX2 forms.
#include "math/processor.h"

#if SJ_AVX2_FORMS
#include <cpuid.h>  // inline instructions only

namespace sj {

bool processorRunsAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned enabledLow, enabledHigh;  // XCR0: the register state the system saves
  __asm__("xgetbv" : "=a"(enabledLow), "=d"(enabledHigh) : "c"(0));
  if ((enabledLow & 6u) != 6u) return false;  // XMM and YMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0;
}

}  // namespace sj
#endif
