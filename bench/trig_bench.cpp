// ns per call of sj::sine / sj::cosine beside the C library's sinf / cosf, on
// the same fixed inputs: 4096 values in [-10, 10] and 4096 large arguments
// (magnitudes 2^17 .. 2^127, the Payne-Hanek reduction path).
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "math/trig.h"

namespace {

// Two input vectors feed one templated timing loop, instantiated once per function under test, so
// the eight benchmarks differ only in the function and the vector they name. Each vector is built
// on first use, from a newly seeded generator, while the argument of run is evaluated, which keeps
// that work outside the timed loop.
constexpr size_t kCount = 4096;

// Fixed xorshift sequence so that every run sees the same inputs.
struct Rng {
  uint64_t s = 0x9e3779b97f4a7c15ULL;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Keeps the top 53 bits, which a double holds exactly, so the result lies in [0, 1) and never
  // reaches 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

const std::vector<float>& smallInputs() {
  static const std::vector<float> v = [] {
    Rng rng;
    std::vector<float> out(kCount);
    for (float& f : out) f = static_cast<float>(rng.unit() * 20.0 - 10.0);
    return out;
  }();
  return v;
}

const std::vector<float>& largeInputs() {
  static const std::vector<float> v = [] {
    Rng rng;
    std::vector<float> out(kCount);
    for (float& f : out) {
      const double mant = 1.0 + rng.unit();
      // The exponent runs from 17 to 126 and mant stays within [1, 2], so the magnitude never
      // passes 2^127 and is finite as a float.
      const int e = 17 + static_cast<int>(rng.next() % 110);
      f = static_cast<float>(ldexp(mant, e) * ((rng.next() & 1) ? -1.0 : 1.0));
    }
    return out;
  }();
  return v;
}

template <float (*F)(float)>
void run(benchmark::State& state, const std::vector<float>& in) {
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : in) acc += F(x);
    // Marks the sum as used; otherwise the compiler could drop it and the calls behind it.
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
  // The value is in seconds: kIsRate divides the calls by the measured time and kInvert takes the
  // reciprocal, so 4096000 calls in 8.192 ms give 2e-9.
  state.counters["ns/call"] = benchmark::Counter(static_cast<double>(state.iterations() * in.size()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

float libSin(float x) { return sinf(x); }
float libCos(float x) { return cosf(x); }

void BM_sj_sine_small(benchmark::State& s) { run<sj::sine>(s, smallInputs()); }
void BM_libc_sinf_small(benchmark::State& s) { run<libSin>(s, smallInputs()); }
void BM_sj_cosine_small(benchmark::State& s) { run<sj::cosine>(s, smallInputs()); }
void BM_libc_cosf_small(benchmark::State& s) { run<libCos>(s, smallInputs()); }
void BM_sj_sine_large(benchmark::State& s) { run<sj::sine>(s, largeInputs()); }
void BM_libc_sinf_large(benchmark::State& s) { run<libSin>(s, largeInputs()); }
void BM_sj_cosine_large(benchmark::State& s) { run<sj::cosine>(s, largeInputs()); }
void BM_libc_cosf_large(benchmark::State& s) { run<libCos>(s, largeInputs()); }

BENCHMARK(BM_sj_sine_small);
BENCHMARK(BM_libc_sinf_small);
BENCHMARK(BM_sj_cosine_small);
BENCHMARK(BM_libc_cosf_small);
BENCHMARK(BM_sj_sine_large);
BENCHMARK(BM_libc_sinf_large);
BENCHMARK(BM_sj_cosine_large);
BENCHMARK(BM_libc_cosf_large);

}  // namespace

BENCHMARK_MAIN();
