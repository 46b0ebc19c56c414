// scenejobs demo: the substitute host driving each job on a generated scene.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host.h"

namespace demo {

inline int workerCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// FNV-1a over result bytes: a stable fingerprint of a job's output.
inline uint64_t checksum(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each returns false when the job reported a failure.
bool runBoxDepthDemo();
bool runConeDepthDemo();
bool runTransformSyncDemo();
bool runDrawBatchDemo();

}  // namespace demo
