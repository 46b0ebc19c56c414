// ns per call of sj::sine, sj::cosine, sj::sineCosine and per lane of sj::sineCosine4 beside
// the C library's sinf / cosf, on fixed input sets: U[-10, 10], U[-pi/4, pi/4], large
// arguments (magnitudes 2^17 .. 10^30, the Payne-Hanek path), cone half-angles, and the
// arguments of the hard-case tables (the slowest path). Where trig_check's build for AVX2 and
// fused multiply-add is linked in (tools/trig/trig_builds.h), it runs beside the shipped build. After the usual
// output, a table of the medians with the ratios measured in this run.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "math/trig/trig_hard_cases.h"
#include "math/vector.h"
#include "trig_builds.h"

namespace {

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
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
  double sign() { return (next() & 1) ? -1.0 : 1.0; }
};

template <typename F>
std::vector<float> make(F value) {
  Rng rng;
  std::vector<float> out(kCount);
  for (float& f : out) f = static_cast<float>(value(rng));
  return out;
}

std::vector<float> fromTable(const sj::trig::HardCase* begin, const sj::trig::HardCase* end) {
  std::vector<float> out;
  while (out.size() < kCount) {
    for (const sj::trig::HardCase* h = begin; h != end; ++h) {
      const float x = sj::floatFromBits(h->input);
      out.push_back(out.size() & 1 ? -x : x);
    }
  }
  out.resize(kCount);
  return out;
}

struct InputSet {
  const char* name;
  std::vector<float> sine, cosine;  // the same except for the hard cases
};

std::vector<InputSet> inputSets() {
  std::vector<InputSet> sets;
  auto add = [&](const char* name, std::vector<float> v) { sets.push_back({name, v, v}); };
  add("U[-10,10]", make([](Rng& r) { return r.unit() * 20.0 - 10.0; }));
  add("U[-pi/4,pi/4]", make([](Rng& r) { return (r.unit() * 2.0 - 1.0) * 0.78539816339744831; }));
  add("2^17..1e30", make([](Rng& r) { return exp2(17.0 + r.unit() * (log2(1e30) - 17.0)) * r.sign(); }));
  // A cone job's half angle from its full opening in degrees, as the job computes it.
  add("cone half-angle", make([](Rng& r) {
        const float degrees = static_cast<float>(r.unit() * 180.0);
        return (degrees * 0.017453292f) * 0.5f;
      }));
  sets.push_back({"hard cases", fromTable(std::begin(sj::trig::kSineHard), std::end(sj::trig::kSineHard)),
                  fromTable(std::begin(sj::trig::kCosineHard), std::end(sj::trig::kCosineHard))});
  return sets;
}

float libSin(float x) { return sinf(x); }
float libCos(float x) { return cosf(x); }

void setRate(benchmark::State& state, size_t lanes) {
  state.counters["ns"] = benchmark::Counter(static_cast<double>(state.iterations() * lanes),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runSingle(benchmark::State& state, float (*f)(float), const std::vector<float>* in) {
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : *in) acc += f(x);
    benchmark::DoNotOptimize(acc);
  }
  setRate(state, in->size());
}

void runPair(benchmark::State& state, void (*f)(float, float*, float*), const std::vector<float>* in) {
  for (auto _ : state) {
    float acc = 0.0f;
    for (float x : *in) {
      float s, c;
      f(x, &s, &c);
      acc += s + c;
    }
    benchmark::DoNotOptimize(acc);
  }
  setRate(state, in->size());
}

// The results are read as four lanes at once, as a vector consumer reads them.
typedef float Float4 __attribute__((vector_size(16)));

void runFour(benchmark::State& state, void (*f)(const float*, float*, float*), const std::vector<float>* in) {
  for (auto _ : state) {
    Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t i = 0; i + 4 <= in->size(); i += 4) {
      Float4 s, c;
      f(in->data() + i, reinterpret_cast<float*>(&s), reinterpret_cast<float*>(&c));
      acc += s + c;
    }
    benchmark::DoNotOptimize(acc);
  }
  setRate(state, in->size());
}

// Keeps the median of every benchmark, in ns per call (per lane for sineCosine4).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      const auto it = r.counters.find("ns");
      if (it != r.counters.end()) ns[r.run_name.function_name] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<InputSet> sets = inputSets();
  const std::vector<trigcheck::Build> builds = trigcheck::builds();
  auto name = [](const char* what, const char* build, const InputSet& set) {
    return std::string(what) + "/" + build + "/" + set.name;
  };
  for (const InputSet& set : sets) {
    const InputSet* s = &set;
    auto reg = [](const std::string& n, auto fn) { benchmark::RegisterBenchmark(n.c_str(), fn)->Repetitions(5); };
    reg(name("sinf", "libc", set), [s](benchmark::State& st) { runSingle(st, libSin, &s->sine); });
    reg(name("cosf", "libc", set), [s](benchmark::State& st) { runSingle(st, libCos, &s->cosine); });
    for (const trigcheck::Build& b : builds) {
      const trigcheck::Build* f = &b;
      reg(name("sine", b.name, set), [s, f](benchmark::State& st) { runSingle(st, f->sine, &s->sine); });
      reg(name("cosine", b.name, set), [s, f](benchmark::State& st) { runSingle(st, f->cosine, &s->cosine); });
      reg(name("sineCosine", b.name, set), [s, f](benchmark::State& st) { runPair(st, f->sineCosine, &s->sine); });
      reg(name("sineCosine4", b.name, set), [s, f](benchmark::State& st) { runFour(st, f->sineCosine4, &s->sine); });
    }
  }
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ns = [&](const std::string& n) {
    const auto it = reporter.ns.find(n);
    return it == reporter.ns.end() ? NAN : it->second;
  };
  printf("\nns per call, medians of 5; ratios to the C library, and of sineCosine4 per lane to sineCosine\n");
  printf("%-9s %-16s %7s %7s %6s %7s %7s %6s %7s %7s %6s\n", "build", "inputs", "sine", "sinf", "ratio", "cosine",
         "cosf", "ratio", "sinCos", "4/lane", "ratio");
  for (const trigcheck::Build& b : builds) {
    for (const InputSet& set : sets) {
      const double sn = ns(name("sine", b.name, set)), lsn = ns(name("sinf", "libc", set));
      const double cs = ns(name("cosine", b.name, set)), lcs = ns(name("cosf", "libc", set));
      const double pair = ns(name("sineCosine", b.name, set)), four = ns(name("sineCosine4", b.name, set));
      printf("%-9s %-16s %7.2f %7.2f %6.2f %7.2f %7.2f %6.2f %7.2f %7.2f %6.2f\n", b.name, set.name, sn, lsn,
             sn / lsn, cs, lcs, cs / lcs, pair, four, four / pair);
    }
  }
  return 0;
}
