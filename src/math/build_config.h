// scenejobs: the build's switches. src/CMakeLists.txt sets them for the whole library; every
// file that reads one includes this header, so a switch never reads as an undefined 0.
//
// SJ_FAST_PATHS=0 builds the library with the per-element path only: the reference that the
// fast paths are tested against. Code asks `if constexpr (fastPathsBuilt)`, so both paths
// always compile.
//
// SJ_SIMD_SCALAR=1 selects the scalar backend of the vector layer (math/simd.h).
//
// SJ_AVX2_FORMS is 1 in the x86_64 library, which is built for the baseline processor and also
// carries AVX2 forms of its hottest loops, chosen while loading (math/processor.h).
#pragma once

#ifndef SJ_FAST_PATHS
#define SJ_FAST_PATHS 1
#endif
#ifndef SJ_SIMD_SCALAR
#define SJ_SIMD_SCALAR 0
#endif

#if defined(__x86_64__) && !defined(__AVX2__)
#define SJ_AVX2_FORMS 1
// Compiles a function for AVX2. Fused multiply-add stays off.
#define SJ_AVX2_FUNCTION __attribute__((target("avx2")))
#else
#define SJ_AVX2_FORMS 0
#endif

namespace sj {

constexpr bool fastPathsBuilt = SJ_FAST_PATHS != 0;

}  // namespace sj
