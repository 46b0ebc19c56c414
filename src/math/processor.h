// scenejobs math: the AVX2 forms of the hottest loops, chosen at run time.
//
// The x86_64 library is built for the baseline processor. The cone job's lanes and the
// four-lane sine and cosine also have a form compiled for AVX2: the same operations in the
// same order, so the same bits, in three-operand instructions (and, for the four double lanes
// of the sine and cosine, 256-bit registers). The library asks the processor once, while it
// loads, and keeps the answer with its other load-time state.
#pragma once
#include "math/build_config.h"

namespace sj {

#if SJ_AVX2_FORMS
// Whether the processor and the system run AVX2. It asks the processor (cpuid, xgetbv), which
// takes microseconds under virtualisation: too slow to ask in a job call.
bool processorRunsAvx2();
#endif

}  // namespace sj
