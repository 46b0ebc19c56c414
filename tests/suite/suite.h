// Shared test suite for scenejobs: runs against whichever library build SCENEJOBS_LIBRARY names.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"

namespace suite {

using namespace testhost;

// The Arm runs execute under emulation, many times slower: there SCENEJOBS_EMULATED holds the
// factor by which a test may shrink its large scenes or loop counts (1 in native runs).
inline size_t emulationScale() {
  const char* text = std::getenv("SCENEJOBS_EMULATED");
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
  return value > 1 ? static_cast<size_t>(value) : 1;
}
inline bool emulated() { return emulationScale() > 1; }
// A size for this run: n natively, n shrunk by the emulation factor (at least `minimum`) under emulation.
inline size_t scaled(size_t n, size_t minimum = 1) {
  const size_t s = n / emulationScale();
  return s > minimum ? s : minimum;
}

// Every test starts from a clean host state against the loaded, initialised library.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Library::shared();  // the first use loads and initialises the library
    host().reset();
  }
  Library& library() { return Library::shared(); }
  JobEntry entry(const char* moduleId) { return library().entry(moduleId); }
};

// The recorded host calls as "Function" or "Function a b" strings, for order checks.
inline std::vector<std::string> recordedCalls(bool withArguments = true) {
  std::vector<std::string> out;
  for (const HostCall& c : host().calls)
    out.push_back(withArguments ? c.function + " " + std::to_string(c.a) + " " + std::to_string(c.b) : c.function);
  return out;
}

inline const char* const restrictedExplanation =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. "
    "You can use double buffering strategies to avoid race conditions due to reading & writing "
    "in parallel to the same elements from a job.";

inline Failure outOfRange(const std::string& message) { return Failure{"System.IndexOutOfRangeException", message}; }

}  // namespace suite
