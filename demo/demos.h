// scenejobs demo: the substitute host driving each job on a generated scene.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "depth_range_scene.h"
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

// One scheduling of a depth range job over both views of `items` items on all cores, the
// engine's way: returns the seconds it took, or a negative value after printing the failure.
inline double timeDepthJob(const char* label, const char* module, const testhost::HostDepthRangeJob& record,
                           int32_t items) {
  testhost::ParallelRun run;
  run.workers = workerCount();
  run.total = 2 * items;
  run.rangeSize = 4096;
  run.patch = &testhost::depthOutputPolicy;
  const auto start = std::chrono::steady_clock::now();
  const auto failure = runParallel(testhost::Library::shared().entry(module), &record, sizeof record, run);
  const double seconds = secondsSince(start);
  if (!failure) return seconds;
  std::printf("%s: failed: %s: %s\n", label, failure->type.c_str(), failure->message.c_str());
  return -1;
}

// Each returns false when the job reported a failure.
bool runBoxDepthDemo();
bool runConeDepthDemo();
bool runTransformSyncDemo();
bool runDrawBatchDemo();

}  // namespace demo
