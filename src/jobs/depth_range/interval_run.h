// scenejobs depth range jobs: a run of records through a four-lane kernel, one depth interval
// per record stored in order.
#pragma once
#include <stdint.h>

#include "math/simd.h"
#include "math/vector.h"

namespace sj {

// The records a run of lanes left to another kernel: count of them, from first on, whose
// intervals go from out on. count is 0 when the lanes took every record.
struct RecordsLeft {
  const char* first;
  char* out;
  int32_t count;
};

// Calls lanes(record, lo, hi) for the records at first, first + stride, ... (count of them) four
// at a time and stores (lo[j], hi[j]) for record j as a Vec2 from out on. In a last group of one
// to three records, the lanes beyond them repeat the last record and are not stored. They are
// stored by copies of fixed sizes: one copy of a variable length would be a call. When lanes
// returns false, it has stored nothing for its group, and the run stops there: what it returns
// is that group and the records after it.
template <typename Lanes>
[[gnu::always_inline]] inline RecordsLeft runIntervalLanes(const char* first, int64_t stride, char* out, int32_t count,
                                                           Lanes lanes) {
  simd::Float4 lo, hi;
  for (; count >= 4; count -= 4, first += 4 * stride, out += 4 * sizeof(Vec2)) {
    const char* const record[4] = {first, first + stride, first + 2 * stride, first + 3 * stride};
    if (!lanes(record, lo, hi)) return RecordsLeft{first, out, count};
    simd::storePairs(out, lo, hi);
  }
  if (count > 0) {
    const char* const record[4] = {first, first + stride * (count > 1), first + stride * (count - 1),
                                   first + stride * (count - 1)};
    if (!lanes(record, lo, hi)) return RecordsLeft{first, out, count};
    // The pairs of records 0 and 1, and 2, in registers rather than in memory.
    const simd::Float4 pairs[2] = {simd::shuffle<0, 4, 1, 5>(lo, hi), simd::shuffle<2, 6, 2, 6>(lo, hi)};
    __builtin_memcpy(out, &pairs[0], sizeof(Vec2));
    if (count > 1) {
      __builtin_memcpy(out + sizeof(Vec2), reinterpret_cast<const char*>(&pairs[0]) + sizeof(Vec2), sizeof(Vec2));
    }
    if (count > 2) __builtin_memcpy(out + 2 * sizeof(Vec2), &pairs[1], sizeof(Vec2));
  }
  return RecordsLeft{first, out, 0};
}

}  // namespace sj
