// The builds of sine and cosine that trig_check, trig_test, trig_digest and trig_bench run: the
// shipped one (sj), its AVX2 four-lane forms where the processor runs it, and, where linked in
// (SJ_TRIG_FMA), the same trig.cpp compiled for x86_64 processors with AVX2 and fused
// multiply-add into namespace sj_fma, the other code path.
#pragma once
#include <stdio.h>

#include <vector>

#include "math/trig/trig.h"

#if SJ_TRIG_FMA
namespace sj_fma {
float sine(float x);
float cosine(float x);
void sineCosine(float x, float* s, float* c);
void sineCosine4(const float x[4], float s[4], float c[4]);
void sine4(const float x[4], float s[4]);
void sineCosineAndSine(float a, float b, float* sineA, float* cosineA, float* sineB);
}  // namespace sj_fma
#endif

namespace trigcheck {

struct Build {
  const char* name;
  float (*sine)(float);
  float (*cosine)(float);
  void (*sineCosine)(float, float*, float*);
  void (*sineCosine4)(const float*, float*, float*);
  void (*sine4)(const float*, float*);
  void (*sineCosineAndSine)(float, float, float*, float*, float*);
};

// The builds this processor can run.
inline std::vector<Build> builds() {
  std::vector<Build> out = {{"shipped", sj::sine, sj::cosine, sj::sineCosine, sj::sineCosine4, sj::sine4, sj::sineCosineAndSine}};
#if SJ_AVX2_FORMS
  // The shipped library's four-lane form for processors with AVX2, chosen at run time.
  if (sj::processorRunsAvx2()) {
    out.push_back({"avx2", sj::sine, sj::cosine, sj::sineCosine, sj::sineCosine4Avx2, sj::sine4Avx2,
                   sj::sineCosineAndSine});
  } else {
    printf("this processor lacks AVX2: the AVX2 four-lane form does not run\n");
  }
#endif
#if SJ_TRIG_FMA
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    out.push_back({"avx2+fma", sj_fma::sine, sj_fma::cosine, sj_fma::sineCosine, sj_fma::sineCosine4, sj_fma::sine4,
                   sj_fma::sineCosineAndSine});
  } else {
    printf("this processor lacks AVX2 or FMA: the avx2+fma build does not run\n");
  }
#endif
  return out;
}

}  // namespace trigcheck
