// scenejobs depth range jobs: a run of records through a four-lane kernel, one depth interval
// per record stored in order.
#pragma once
#include <stdint.h>

#include "math/simd.h"
#include "math/vector.h"

namespace sj {

// Calls lanes(record, lo, hi) for the records at first, first + stride, ... (count of them) four
// at a time and stores (lo[j], hi[j]) for record j as a Vec2 from out on. In a last group of one
// to three records, the lanes beyond them repeat the last record and are not stored. They are
// stored by copies of fixed sizes: one copy of a variable length would be a call.
template <typename Lanes>
[[gnu::always_inline]] inline void runIntervalLanes(const char* first, int64_t stride, char* out, int32_t count,
                                                    Lanes lanes) {
  simd::Float4 lo, hi;
  for (; count >= 4; count -= 4, first += 4 * stride, out += 4 * sizeof(Vec2)) {
    const char* const record[4] = {first, first + stride, first + 2 * stride, first + 3 * stride};
    lanes(record, lo, hi);
    simd::storePairs(out, lo, hi);
  }
  if (count == 0) return;
  const char* const record[4] = {first, first + stride * (count > 1), first + stride * (count - 1),
                                 first + stride * (count - 1)};
  lanes(record, lo, hi);
  float pairs[8];
  simd::storePairs(pairs, lo, hi);
  __builtin_memcpy(out, pairs, sizeof(Vec2));
  if (count > 1) __builtin_memcpy(out + sizeof(Vec2), pairs + 2, sizeof(Vec2));
  if (count > 2) __builtin_memcpy(out + 2 * sizeof(Vec2), pairs + 4, sizeof(Vec2));
}

}  // namespace sj
