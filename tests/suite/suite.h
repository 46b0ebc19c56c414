// Shared test suite for scenejobs: runs against whichever library build SCENEJOBS_LIBRARY names.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace suite {

using namespace testhost;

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
