// scenejobs math: forms of the hottest loops for wider vector units, chosen at run time.
//
// The x86_64 library is built for the baseline processor. The cone kernel and the four-lane
// sine and cosine also have a form compiled for AVX2: the same operations in the same order,
// so the same bits, in three-operand instructions and 256-bit registers. The library asks the
// processor once, while it loads, and keeps the answer with its other load-time state.
#pragma once

#if defined(__x86_64__) && !defined(__AVX2__)
#define SJ_WIDE_FORMS 1
// Compiles a function as a wide form. Fused multiply-add stays off.
#define SJ_WIDE_FORM __attribute__((target("avx2")))
#else
#define SJ_WIDE_FORMS 0
#endif

namespace sj {

#if SJ_WIDE_FORMS
// Whether the processor and the system run AVX2. It asks the processor (cpuid, xgetbv), which
// takes microseconds under virtualisation: too slow to ask in a job call.
bool processorRunsWideForms();
#endif

}  // namespace sj
