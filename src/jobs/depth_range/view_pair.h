// scenejobs depth range jobs: the two world-to-view matrices and the flat index over them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/report.h"
#include "math/vector.h"

namespace sj {

struct ViewPair {
  Mat4 views[2];
};
static_assert(sizeof(ViewPair) == 128, "ViewPair size");

// The bytes of matrix 0 or 1 of the ViewPair at `pair` (any alignment); any other index,
// negative ones included, is reported before either matrix is read.
inline const char* viewMatrix(const char* pair, const CallerEnvironment& caller, int32_t view) {
  if (static_cast<uint32_t>(view) >= 2u) reportViewIndex(caller, view);
  return pair + offsetof(ViewPair, views) + static_cast<size_t>(view) * sizeof(Mat4);
}

// One flat index over two views of n items: view = i / n (truncated), item = i - view * n.
// The arithmetic wraps as the target's 32-bit instructions do (INT_MIN / -1 gives INT_MIN),
// and n = 0 maps every i to view 0, item i.
struct FlatIndex {
  int32_t view;
  int32_t item;
};

inline FlatIndex splitFlatIndex(int32_t i, int32_t n) {
  if (n == 0) return FlatIndex{0, i};
  // The two valid views without a division; the same results as the general path.
  if (n > 0 && i >= 0) {
    if (i < n) return FlatIndex{0, i};
    if (static_cast<int64_t>(i) < 2 * static_cast<int64_t>(n)) return FlatIndex{1, i - n};
  }
  const int32_t view = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(i) / n));
  const uint32_t item = static_cast<uint32_t>(i) - static_cast<uint32_t>(view) * static_cast<uint32_t>(n);
  return FlatIndex{view, static_cast<int32_t>(item)};
}

}  // namespace sj
