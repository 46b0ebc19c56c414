// Differential test of two builds of scenejobs as a libFuzzer target: each input is one scene,
// and a difference between the builds stops the fuzzer with the input saved.
#include <cstdio>
#include <cstdlib>

#include "differential.h"

namespace {
std::unique_ptr<differential::Builds> builds;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  builds = differential::loadBuilds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const differential::Comparison c = differential::compare(*builds, data, size);
  if (!c.difference.empty()) {
    std::fprintf(stderr, "DIFFERENCE (%s):\n%s", differential::jobNames[c.job], c.difference.c_str());
    std::abort();
  }
  return 0;
}
