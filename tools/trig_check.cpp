// Exhaustive check of sj::sine and sj::cosine against MPFR.
//
//   trig_check               all 2^32 float inputs, on all cores
//   trig_check --sample N    N inputs spread over the whole bit range
//   trig_check --threads T   use T threads
//
// For every input the exact value is taken from MPFR at 80 bits and rounded
// to float (ties to even, ties detected exactly), and compared bit for bit
// with ours; NaN and infinity arguments must give NaN. Per function it prints
// the number of misrounded results, the worst error in ulps, the run time and
// the arguments whose exact values lie closest to a midpoint between two
// floats (the hardest rounding cases). It also checks that sj::sineCosine
// agrees with the two single functions. Exit status 1 if anything is off.
#include <mpfr.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "math/trig.h"
#include "trig_reference.h"

namespace {

using namespace trigcheck;

struct HardCase {
  double distance;  // |exact - midpoint| / gap between the two floats
  uint32_t input;
  uint32_t result;
  bool operator<(const HardCase& o) const { return distance < o.distance; }
};

constexpr size_t kHardKept = 24;

struct Stats {
  uint64_t checked = 0;
  uint64_t misrounded = 0;
  uint64_t pairMismatch = 0;
  double worstUlp = 0.0;
  uint32_t worstInput = 0;
  std::vector<HardCase> hard;  // sorted ascending, at most kHardKept
  std::vector<uint32_t> badInputs;

  void keepHard(const HardCase& h) {
    if (hard.size() == kHardKept && !(h < hard.back())) return;
    hard.insert(std::upper_bound(hard.begin(), hard.end(), h), h);
    if (hard.size() > kHardKept) hard.pop_back();
  }
  void merge(const Stats& o) {
    checked += o.checked;
    misrounded += o.misrounded;
    pairMismatch += o.pairMismatch;
    if (o.worstUlp > worstUlp) {
      worstUlp = o.worstUlp;
      worstInput = o.worstInput;
    }
    for (const HardCase& h : o.hard) keepHard(h);
    for (uint32_t b : o.badInputs)
      if (badInputs.size() < 20) badInputs.push_back(b);
  }
};

void checkOne(Reference& ref, uint32_t bits, bool cosine, Stats& st) {
  const float x = floatOf(bits);
  const float ours = cosine ? sj::cosine(x) : sj::sine(x);
  float s, c;
  sj::sineCosine(x, &s, &c);
  const float pair = cosine ? c : s;
  if (bitsOf(pair) != bitsOf(ours) && !(isNaN(pair) && isNaN(ours))) ++st.pairMismatch;
  ++st.checked;
  if ((bits & 0x7fffffffu) >= 0x7f800000u) {
    if (!isNaN(ours)) {
      ++st.misrounded;
      if (st.badInputs.size() < 20) st.badInputs.push_back(bits);
    }
    return;
  }
  double midDistance;
  const float correct = ref.eval(x, cosine, &midDistance);
  if (bitsOf(ours) != bitsOf(correct)) {
    ++st.misrounded;
    if (st.badInputs.size() < 20) st.badInputs.push_back(bits);
  }
  const double err = isNaN(ours) ? 1e30 : ref.ulpError(ours, correct);
  if (err > st.worstUlp) {
    st.worstUlp = err;
    st.worstInput = bits;
  }
  if (midDistance < 0.5) st.keepHard({midDistance, bits, bitsOf(correct)});
}

Stats run(bool cosine, uint64_t count, uint64_t stride, unsigned threads) {
  std::atomic<uint64_t> next{0};
  std::mutex mu;
  Stats total;
  const uint64_t chunk = 1u << 16;
  auto worker = [&] {
    Reference ref;
    Stats st;
    for (;;) {
      const uint64_t begin = next.fetch_add(chunk);
      if (begin >= count) break;
      const uint64_t end = std::min(count, begin + chunk);
      for (uint64_t i = begin; i < end; ++i) checkOne(ref, static_cast<uint32_t>(i * stride), cosine, st);
    }
    std::lock_guard<std::mutex> lock(mu);
    total.merge(st);
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  mpfr_free_cache();
  return total;
}

void report(const char* name, const Stats& st, double seconds) {
  printf("%-7s inputs %llu  misrounded %llu  worst error %.12f ulp (x = %a, bits 0x%08x)  time %.1f s\n", name,
         (unsigned long long)st.checked, (unsigned long long)st.misrounded, st.worstUlp,
         (double)floatOf(st.worstInput), st.worstInput, seconds);
  if (st.pairMismatch) printf("  sineCosine disagrees on %llu inputs\n", (unsigned long long)st.pairMismatch);
  for (uint32_t b : st.badInputs) printf("  misrounded: bits 0x%08x x = %a\n", b, (double)floatOf(b));
  printf("  hardest cases (exact value's distance from the midpoint, in gaps):\n");
  for (const HardCase& h : st.hard)
    printf("    {0x%08xu, 0x%08xu},  // x = %-16a %.3e\n", h.input, h.result, (double)floatOf(h.input),
           h.distance);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 1ULL << 32;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--sample") && i + 1 < argc) {
      count = strtoull(argv[++i], nullptr, 0);
      if (count == 0 || count > (1ULL << 32)) count = 1ULL << 32;
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = static_cast<unsigned>(strtoul(argv[++i], nullptr, 0));
      if (threads == 0) threads = 1;
    } else {
      fprintf(stderr, "usage: %s [--sample N] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  // An odd stride visits N distinct inputs spread over all exponents and low bits.
  const uint64_t stride = count == (1ULL << 32) ? 1 : (((1ULL << 32) / count) | 1);
  printf("checking %llu inputs on %u threads\n", (unsigned long long)count, threads);
  fflush(stdout);
  bool ok = true;
  for (int f = 0; f < 2; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    const Stats st = run(f == 1, count, stride, threads);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    report(f ? "cosine" : "sine", st, secs);
    fflush(stdout);
    ok = ok && st.misrounded == 0 && st.pairMismatch == 0;
  }
  return ok ? 0 : 1;
}
