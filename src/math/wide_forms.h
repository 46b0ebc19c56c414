// scenejobs math: forms of the hottest loops for wider vector units, chosen at run time.
//
// The x86_64 library is built for the baseline processor. The cone kernel and the four-lane
// sine and cosine also have a form compiled for AVX2: the same operations in the same order,
// so the same bits, in three-operand instructions and 256-bit registers. A job asks at most
// once per call whether the processor runs it.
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
// takes about a microsecond under virtualisation.
bool processorRunsWideForms();
#endif

// Whether to take the wide forms: asked of the processor at the first question only, the
// answer then held here, since the library keeps no state between calls. Keep one for a whole
// job call, not one per range.
class WideForms {
 public:
  bool chosen() {
#if SJ_WIDE_FORMS
    if (state_ < 0) state_ = processorRunsWideForms() ? 1 : 0;
    return state_ == 1;
#else
    return false;
#endif
  }

 private:
#if SJ_WIDE_FORMS
  signed char state_ = -1;  // not yet asked
#endif
};

}  // namespace sj
