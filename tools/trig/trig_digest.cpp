// Digest of sj::sine and sj::cosine over a dense sample of all 2^32 inputs, for targets where
// MPFR is not at hand (aarch64 under emulation): equal digests on two targets mean equal
// results on every sampled input, and trig_check proves the x86_64 results correct on all
// inputs. On each input it also checks that sineCosine, every lane of sineCosine4 and sine4
// (in groups of four neighbours) and either lane of sineCosineAndSine give the single
// functions' bits, and so do the AVX2 forms where the processor runs them. NaN results count
// as one value.
//
//   trig_digest [--sample N] [--threads T]      N inputs (default 2^26), T threads
//
// For aarch64, with GCC and with Clang (the compiler of the Windows DLL):
//   aarch64-linux-gnu-g++ -std=c++17 -O2 -ffp-contract=off -Isrc -static -pthread \
//     tools/trig/trig_digest.cpp src/math/trig/trig.cpp -o trig_digest && qemu-aarch64 ./trig_digest
//   clang++ --target=aarch64-linux-gnu -std=c++17 -O2 -ffp-contract=off -ffreestanding -Isrc \
//     -c src/math/trig/trig.cpp -o trig.o && aarch64-linux-gnu-g++ ... tools/trig/trig_digest.cpp trig.o
// Under qemu-aarch64 a thread takes about 85 seconds per 2^26 inputs, so --sample 0 (all
// 2^32) takes about 90 thread-minutes, 15 minutes on 6 threads: the aarch64 forms can be
// checked on every input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "math/trig/trig.h"
#include "math/vector.h"
#include "trig_builds.h"

namespace {

using sj::bitsOf;

uint32_t canonical(float f) {
  const uint32_t b = bitsOf(f);
  return (b & 0x7fffffffu) > 0x7f800000u ? 0x7fc00000u : b;
}

// Order-independent digest: the sum over inputs of a mix of (input, sine, cosine).
uint64_t mix(uint32_t in, uint32_t s, uint32_t c) {
  uint64_t h = (static_cast<uint64_t>(in) << 32 | s) * 0x9e3779b97f4a7c15ULL;
  h ^= (h >> 29) + c * 0xbf58476d1ce4e5b9ULL;
  return h * 0x94d049bb133111ebULL ^ (h >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t count = 1ULL << 26;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--sample") && i + 1 < argc) {
      count = (strtoull(argv[++i], nullptr, 0) + 3) & ~3ULL;
      if (count == 0 || count > (1ULL << 32)) count = 1ULL << 32;
    } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
      threads = std::max(1u, static_cast<unsigned>(strtoul(argv[++i], nullptr, 0)));
    } else {
      fprintf(stderr, "usage: %s [--sample N] [--threads T]\n", argv[0]);
      return 2;
    }
  }
  const uint64_t stride = count == (1ULL << 32) ? 1 : (((1ULL << 32) / count) | 1);
  std::atomic<uint64_t> next{0}, digest{0}, mismatches{0};
  const std::vector<trigcheck::Build> forms = trigcheck::builds();  // each build's four-lane form
  printf("four-lane forms of:");
  for (const trigcheck::Build& form : forms) printf(" %s", form.name);
  printf("\n");
  auto worker = [&] {
    uint64_t sum = 0, bad = 0;
    for (;;) {
      const uint64_t begin = next.fetch_add(1u << 14);
      if (begin >= count) break;
      const uint64_t end = std::min(count, begin + (1u << 14));
      for (uint64_t i = begin; i < end; i += 4) {
        float x[4];
        for (int lane = 0; lane < 4; ++lane) x[lane] = sj::floatFromBits(static_cast<uint32_t>((i + lane) * stride));
        uint32_t s[4], c[4];
        for (int lane = 0; lane < 4; ++lane) {
          s[lane] = canonical(sj::sine(x[lane]));
          c[lane] = canonical(sj::cosine(x[lane]));
          float ps, pc;
          sj::sineCosine(x[lane], &ps, &pc);
          if (canonical(ps) != s[lane] || canonical(pc) != c[lane]) ++bad;
          sum += mix(bitsOf(x[lane]), s[lane], c[lane]);
        }
        for (const trigcheck::Build& form : forms) {
          float s4[4], c4[4], sineOnly4[4];
          form.sineCosine4(x, s4, c4);
          form.sine4(x, sineOnly4);
          for (int lane = 0; lane < 4; ++lane) {
            if (canonical(s4[lane]) != s[lane] || canonical(c4[lane]) != c[lane] || canonical(sineOnly4[lane]) != s[lane])
              ++bad;
            // The two-lane form, with every input in either lane.
            const int other = lane ^ 1;
            float sa, ca, sb;
            form.sineCosineAndSine(x[lane], x[other], &sa, &ca, &sb);
            if (canonical(sa) != s[lane] || canonical(ca) != c[lane] || canonical(sb) != s[other]) ++bad;
          }
        }
      }
    }
    digest += sum;
    mismatches += bad;
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  printf("inputs %llu (stride %llu)  digest %016llx  sineCosine or a lane form differs on %llu\n",
         (unsigned long long)count, (unsigned long long)stride, (unsigned long long)digest.load(),
         (unsigned long long)mismatches.load());
  return mismatches.load() == 0 ? 0 : 1;
}
