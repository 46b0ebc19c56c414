// Shared test suite for scenejobs: helpers around the Draw batch scene.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "draw_batch_records.h"
#include "suite.h"

namespace suite {

// Makes every safety check of every array call the host, so that each access is recorded.
inline void askHostAtEveryAccess(DrawBatchScene& scene) {
  scene.forEachArray([](const char*, auto& array, HostJobArray&) { array.versionWord() = 8; });
}

// The recorded safety checks as "array R" or "array W", in call order.
inline std::vector<std::string> accessOrder(DrawBatchScene& scene) {
  std::map<uint32_t, std::string> names;
  scene.forEachArray([&](const char* name, auto& array, HostJobArray&) { names[array.tag()] = name; });
  std::vector<std::string> out;
  for (const HostCall& c : host().calls) {
    if (c.function == "CheckRead") out.push_back(names[static_cast<uint32_t>(c.a)] + " R");
    if (c.function == "CheckWrite") out.push_back(names[static_cast<uint32_t>(c.a)] + " W");
  }
  return out;
}

// The batches that n instances make: full ones of 250, then the remainder.
inline std::vector<HostBatchRange> batchesOf(int32_t n) {
  std::vector<HostBatchRange> out;
  for (int32_t start = 0; start < n; start += 250) out.push_back({start, std::min(start + 250, n)});
  return out;
}

}  // namespace suite
