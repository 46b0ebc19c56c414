// Exhaustive check of sj::sine, sj::cosine, sj::sineCosine, sj::sineCosine4, sj::sine4 and
// sj::sineCosineAndSine against MPFR.
//
//   trig_check                all 2^32 float inputs, on all cores
//   trig_check --sample N     N magnitudes (2N inputs) spread over the whole bit range
//   trig_check --threads T    use T threads
//   trig_check --hard-cases   also print the table of hard cases that trig.cpp holds
//
// MPFR gives sin and cos of each magnitude |x| at 80 bits, rounded to float (ties to even,
// ties detected exactly); sin(-x) = -sin(x) and cos(-x) = cos(x) give the negative inputs.
// For both signs the single functions must return those bits (NaN for NaN and infinity),
// sineCosine the same as the single functions, and sineCosine4 and sine4 the same as
// sineCosine in every lane, on groups of four neighbouring inputs, their negations and mixed signs;
// sineCosineAndSine the same on each input with a neighbour, in either lane.
// Per function it prints the number of misrounded results, disagreements, the worst error in
// ulps, and the arguments whose exact values lie closest to a midpoint between two floats.
// The build for x86_64 processors with AVX2 and fused multiply-add (namespace sj_fma, when
// built in) is checked in the same run against the same reference. Exit status 1 if anything
// is off.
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

#include "trig_builds.h"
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
// trig.cpp's tables: every |x| >= 2^-12 whose exact value lies within this many gaps of a
// midpoint.
constexpr double kTableDistance = 0x1p-24;
constexpr uint32_t kTinyBits = 0x39800000u;

// Per function (sine, cosine).
struct Stats {
  uint64_t checked = 0;
  uint64_t misrounded = 0;
  uint64_t pairMismatch = 0;
  uint64_t vectorMismatch = 0;
  double worstUlp = 0.0;
  uint32_t worstInput = 0;
  std::vector<HardCase> hard;   // sorted ascending, at most kHardKept
  std::vector<HardCase> table;  // within kTableDistance
  std::vector<uint32_t> badInputs;

  void keepHard(const HardCase& h) {
    if (hard.size() == kHardKept && !(h < hard.back())) return;
    hard.insert(std::upper_bound(hard.begin(), hard.end(), h), h);
    if (hard.size() > kHardKept) hard.pop_back();
  }
  void bad(uint32_t bits) {
    if (badInputs.size() < 20) badInputs.push_back(bits);
  }
  void merge(const Stats& o) {
    checked += o.checked;
    misrounded += o.misrounded;
    pairMismatch += o.pairMismatch;
    vectorMismatch += o.vectorMismatch;
    if (o.worstUlp > worstUlp) {
      worstUlp = o.worstUlp;
      worstInput = o.worstInput;
    }
    for (const HardCase& h : o.hard) keepHard(h);
    table.insert(table.end(), o.table.begin(), o.table.end());
    for (uint32_t b : o.badInputs) bad(b);
  }
};

bool sameResult(float a, float b) { return bitsOf(a) == bitsOf(b) || (isNaN(a) && isNaN(b)); }

// The correctly rounded sin and cos of one magnitude, with their distances from a midpoint.
struct Exact {
  float value[2];
  double distance[2];
  double approx[2];  // to double precision
};

// Checks one build on the four magnitudes bits[0..3] (for both signs) whose exact values are
// exact[0..3] (unused for infinity and NaN).
void checkGroup(const Build& b, const uint32_t bits[4], const Exact exact[4], Stats st[2]) {
  float single[2][2][4];  // [sign][function][lane]
  for (int lane = 0; lane < 4; ++lane) {
    const bool finite = bits[lane] < 0x7f800000u;
    for (int sign = 0; sign < 2; ++sign) {
      const uint32_t in = bits[lane] | (sign ? 0x80000000u : 0u);
      const float x = floatFromBits(in);
      const float ours[2] = {b.sine(x), b.cosine(x)};
      float pair[2];
      b.sineCosine(x, &pair[0], &pair[1]);
      for (int f = 0; f < 2; ++f) {
        single[sign][f][lane] = ours[f];
        ++st[f].checked;
        if (!sameResult(pair[f], ours[f])) ++st[f].pairMismatch;
        float want = floatFromBits(0x7fc00000u);
        if (finite) {
          want = exact[lane].value[f];
          if (f == 0 && sign) want = -want;
        }
        if (!sameResult(ours[f], want)) {
          ++st[f].misrounded;
          st[f].bad(in);
        }
        if (finite && sign == 0) {
          const double err = isNaN(ours[f]) ? 1e30 : ulpError(ours[f], want, exact[lane].approx[f]);
          if (err > st[f].worstUlp) {
            st[f].worstUlp = err;
            st[f].worstInput = in;
          }
        }
      }
    }
  }
  // Positive, negative, and alternating signs in both phases.
  for (int pattern = 0; pattern < 4; ++pattern) {
    float x[4], s[4], c[4];
    int sign[4];
    for (int lane = 0; lane < 4; ++lane) {
      sign[lane] = pattern < 2 ? pattern : (lane + pattern) & 1;
      x[lane] = floatFromBits(bits[lane] | (sign[lane] ? 0x80000000u : 0u));
    }
    float sineOnly[4];
    b.sineCosine4(x, s, c);
    b.sine4(x, sineOnly);
    for (int lane = 0; lane < 4; ++lane) {
      if (!sameResult(s[lane], single[sign[lane]][0][lane])) ++st[0].vectorMismatch;
      if (!sameResult(sineOnly[lane], single[sign[lane]][0][lane])) ++st[0].vectorMismatch;
      if (!sameResult(c[lane], single[sign[lane]][1][lane])) ++st[1].vectorMismatch;
      const int other = lane ^ 1;
      float sa, ca, sb;
      b.sineCosineAndSine(x[lane], x[other], &sa, &ca, &sb);
      if (!sameResult(sa, single[sign[lane]][0][lane])) ++st[0].vectorMismatch;
      if (!sameResult(ca, single[sign[lane]][1][lane])) ++st[1].vectorMismatch;
      if (!sameResult(sb, single[sign[other]][0][other])) ++st[0].vectorMismatch;
    }
  }
}

// Checks magnitudes index * stride (mod 2^31) for index in [0, count), in groups of four
// neighbours; count is a multiple of four.
std::vector<Stats> run(const std::vector<Build>& bs, uint64_t count, uint64_t stride, unsigned threads) {
  std::atomic<uint64_t> next{0};
  std::mutex mu;
  std::vector<Stats> total(2 * bs.size());
  const uint64_t chunk = 1u << 14;
  auto worker = [&] {
    Reference ref;
    std::vector<Stats> st(2 * bs.size());
    for (;;) {
      const uint64_t begin = next.fetch_add(chunk);
      if (begin >= count) break;
      const uint64_t end = std::min(count, begin + chunk);
      for (uint64_t i = begin; i < end; i += 4) {
        uint32_t bits[4];
        Exact exact[4];
        for (int lane = 0; lane < 4; ++lane) {
          bits[lane] = static_cast<uint32_t>((i + lane) * stride) & 0x7fffffffu;
          if (bits[lane] >= 0x7f800000u) continue;
          ref.evalBoth(floatFromBits(bits[lane]), exact[lane].value, exact[lane].distance, exact[lane].approx);
          for (int f = 0; f < 2; ++f) {
            const HardCase h{exact[lane].distance[f], bits[lane], bitsOf(exact[lane].value[f])};
            st[f].keepHard(h);
            if (h.distance < kTableDistance && bits[lane] >= kTinyBits) st[f].table.push_back(h);
          }
        }
        for (size_t k = 0; k < bs.size(); ++k) checkGroup(bs[k], bits, exact, &st[2 * k]);
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    for (size_t k = 0; k < st.size(); ++k) total[k].merge(st[k]);
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  mpfr_free_cache();
  return total;
}

void report(const char* build, const char* name, const Stats& st) {
  printf("%-8s %-7s inputs %llu  misrounded %llu  sineCosine differs %llu  lane forms differ %llu\n", build, name,
         (unsigned long long)st.checked, (unsigned long long)st.misrounded, (unsigned long long)st.pairMismatch,
         (unsigned long long)st.vectorMismatch);
  printf("         worst error %.12f ulp (x = %a, bits 0x%08x)\n", st.worstUlp, (double)floatFromBits(st.worstInput),
         st.worstInput);
  for (uint32_t b : st.badInputs) printf("  misrounded: bits 0x%08x x = %a\n", b, (double)floatFromBits(b));
}

void printHard(const char* name, const Stats& st) {
  printf("%s: hardest cases (exact value's distance from the midpoint, in gaps):\n", name);
  for (const HardCase& h : st.hard)
    printf("    {0x%08xu, 0x%08xu},  // x = %-16a %.3e\n", h.input, h.result, (double)floatFromBits(h.input),
           h.distance);
}

void printTable(const char* name, std::vector<HardCase> table) {
  std::sort(table.begin(), table.end(), [](const HardCase& a, const HardCase& b) { return a.input < b.input; });
  printf("constexpr HardCase %s[] = {  // %zu entries\n", name, table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    printf("%s{0x%08xu, 0x%08xu},", i % 4 == 0 ? "    " : " ", table[i].input, table[i].result);
    if (i % 4 == 3 || i + 1 == table.size()) printf("\n");
  }
  printf("};\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 1ULL << 31;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool tables = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--sample") && i + 1 < argc) {
      count = strtoull(argv[++i], nullptr, 0);
      count = (count + 3) & ~3ULL;  // whole groups of four
      if (count == 0 || count > (1ULL << 31)) count = 1ULL << 31;
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = static_cast<unsigned>(strtoul(argv[++i], nullptr, 0));
      if (threads == 0) threads = 1;
    } else if (!strcmp(argv[i], "--hard-cases")) {
      tables = true;
    } else {
      fprintf(stderr, "usage: %s [--sample N] [--threads T] [--hard-cases]\n", argv[0]);
      return 2;
    }
  }
  // An odd stride visits N distinct magnitudes spread over all exponents and low bits.
  const uint64_t stride = count == (1ULL << 31) ? 1 : (((1ULL << 31) / count) | 1);
  const std::vector<Build> bs = builds();
  printf("checking %llu inputs (both signs) on %u threads, builds:", 2 * (unsigned long long)count, threads);
  for (const Build& b : bs) printf(" %s", b.name);
  printf("\n");
  fflush(stdout);
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<Stats> st = run(bs, count, stride, threads);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  bool ok = true;
  for (size_t k = 0; k < bs.size(); ++k) {
    for (int f = 0; f < 2; ++f) {
      const Stats& s = st[2 * k + f];
      report(bs[k].name, f ? "cosine" : "sine", s);
      ok = ok && s.misrounded == 0 && s.pairMismatch == 0 && s.vectorMismatch == 0;
    }
  }
  printHard("sine", st[0]);
  printHard("cosine", st[1]);
  if (tables) {
    printTable("kSineHard", st[0].table);
    printTable("kCosineHard", st[1].table);
  }
  printf("time %.1f s: %s\n", secs, ok ? "all correct" : "FAILED");
  return ok ? 0 : 1;
}
