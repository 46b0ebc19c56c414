// scenejobs checked arrays: a job's declared accesses, the checks the per-element path makes
// from them, and the proof that a whole range of indices would pass those checks.
//
// A job lists the arrays of its record that a step reaches, in the order the step checks them:
// for each, its field, whether it is read or written, and how its element index follows from
// the job's index. The per-element step checks each access through checkAccess or
// checkedStore. A range that is to skip those checks shows from the same list that each window
// holds the range's index image, that each safety check passes without a call, and that no
// store can reach the record, a version word or (for a kernel that reads ahead of its stores)
// an array it reads.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "binding/record.h"
#include "checked/checked.h"
#include "checked/job_array.h"
#include "math/simd.h"
#include "math/vector.h"

namespace sj {

enum class Direction : uint8_t { read, write };

// How an access's element index follows from the job's index.
enum class IndexMap : uint8_t {
  flat,        // the index itself
  itemOfFlat,  // the item of a flat index over two views of n items: i - view * n
};

// One array of a record that a step reaches: the field at `offset`, an ArrayOf<T>, read or
// written, at one index map. Everything is in the type, so that each check built from it folds
// to constants.
template <typename T, Direction direction, IndexMap map, size_t offset>
struct ArrayAccess {
  using Element = T;
  static constexpr Field<ArrayOf<T>> field{offset};
  static constexpr bool writes = direction == Direction::write;
  static constexpr uint32_t versionMask = writes ? writeVersionMask : readVersionMask;
  static constexpr IndexMap index = map;
};

// The access of Record's array `member`, with the field's element type.
#define SJ_READS(Record, member, map)                                                                  \
  ::sj::ArrayAccess<typename decltype(Record::member)::Element, ::sj::Direction::read, ::sj::IndexMap::map, \
                    offsetof(Record, member)>
#define SJ_WRITES(Record, member, map)                                                                  \
  ::sj::ArrayAccess<typename decltype(Record::member)::Element, ::sj::Direction::write, ::sj::IndexMap::map, \
                    offsetof(Record, member)>

// A job's accesses, in the order its step checks them.
template <typename... Accesses>
struct AccessList {};

// The access's window check, then its read or write safety check.
template <typename Access>
[[gnu::always_inline]] inline void checkAccess(const char* record, const CallerEnvironment& caller, int64_t index) {
  const char* array = record + Access::field.offset;
  checkWindow(array, caller, index);
  if constexpr (Access::writes) {
    checkWriteSafety(array, caller);
  } else {
    checkReadSafety(array, caller);
  }
}

// The checked store of a written access: the value has the access's element type.
template <typename Access>
[[gnu::always_inline]] inline void checkedStore(const char* record, const CallerEnvironment& caller, int64_t index,
                                                const typename Access::Element& value) {
  static_assert(Access::writes, "a store goes through a written access");
  checkedWrite(record, caller, Access::field, index, value);
}

// --- Byte spans: what a store can reach --------------------------------------------------

// Bytes [begin, end) of the address space, for a caller that must show its stores cannot reach
// a record or a version word before it leaves out the checks.
struct ByteSpan {
  uint64_t begin, end;
};

inline bool overlaps(ByteSpan a, ByteSpan b) { return a.begin < b.end && b.begin < a.end; }

// Whether the bytes [base + offset, base + offset + size) lie inside the address space; then
// the span is theirs.
inline bool spanOf(const void* base, uint64_t offset, uint64_t size, ByteSpan& span) {
  return !__builtin_add_overflow(reinterpret_cast<uintptr_t>(base), offset, &span.begin) &&
         !__builtin_add_overflow(span.begin, size, &span.end);
}

inline ByteSpan bytesAt(const void* p, uint64_t size) {
  const uint64_t begin = reinterpret_cast<uintptr_t>(p);
  return ByteSpan{begin, begin + size};
}

// --- Index windows -----------------------------------------------------------------------

// An index window as its first index and its number of indices, zero for an empty or inverted
// one: i lies in it when i - first, taken as unsigned, is below the count.
struct Window {
  int64_t first;
  uint64_t count;
  bool contains(int64_t i) const { return static_cast<uint64_t>(i - first) < count; }
};

// Holds every 32-bit index; the start of an intersection.
constexpr Window everyIndex{-(int64_t{1} << 40), uint64_t{1} << 41};

inline Window windowOf(const char* array) {
  const int64_t lo = readField(array, SJ_FIELD(JobArray, minIndex));
  const int64_t hi = readField(array, SJ_FIELD(JobArray, maxIndex));
  return Window{lo, hi < lo ? 0u : static_cast<uint64_t>(hi - lo + 1)};
}

inline Window intersect(Window a, Window b) {
  const int64_t first = a.first > b.first ? a.first : b.first;
  const int64_t aEnd = a.first + static_cast<int64_t>(a.count);
  const int64_t bEnd = b.first + static_cast<int64_t>(b.count);
  const int64_t end = aEnd < bEnd ? aEnd : bEnd;
  return Window{first, end > first ? static_cast<uint64_t>(end - first) : 0u};
}

// Every byte that a store through the window of the array at `array` can reach; a range that
// wraps around the address space stands for all of it.
inline ByteSpan windowBytes(const char* array, uint64_t elementSize) {
  const Window window = windowOf(array);
  if (window.count == 0) return ByteSpan{0, 0};
  const uint64_t buffer = reinterpret_cast<uintptr_t>(readField(array, SJ_FIELD(JobArray, buffer)));
  const uint64_t begin = buffer + static_cast<uint64_t>(window.first) * elementSize;
  const uint64_t end = begin + window.count * elementSize;
  return end < begin ? ByteSpan{0, ~uint64_t{0}} : ByteSpan{begin, end};
}

// --- A range of flat indices over two views ----------------------------------------------

// Element indices first to last.
struct IndexSpan {
  int32_t first, last;
};

// Flat indices begin to last over two views of n items, each of which splits into view 0 or 1.
struct FlatRange {
  int32_t begin, last, n;

  // The element indices the map gives over the range lie in [first, last]. For the item of a
  // range over both views that is every item; only such a range gets an item last >= n here.
  template <IndexMap map>
  IndexSpan image() const {
    if constexpr (map == IndexMap::flat) {
      return IndexSpan{begin, last};
    } else {
      const int32_t itemOffset = begin >= n ? n : 0;
      IndexSpan items{begin - itemOffset, last - itemOffset};
      if (items.last >= n) items = IndexSpan{0, n - 1};
      return items;
    }
  }
};

// The number of elements the map reaches over the whole index space [0, 2n) of n items.
template <IndexMap map>
constexpr uint64_t extentOver(int32_t n) {
  return (map == IndexMap::flat ? 2 : 1) * static_cast<uint64_t>(n);
}

// Whether the access's window holds the range's index image and its safety check passes
// without a call; the window first, as the step checks it. Here and in everyAccessHolds the
// failures return early rather than through one && chain: GCC then weighs them as unlikely
// and lays out the range loop's registers as for the hand-written checks.
template <typename Access>
[[gnu::always_inline]] inline bool accessHolds(const char* record, const FlatRange& range) {
  const char* array = record + Access::field.offset;
  // A FlatRange starts at 0 or later; told to the compiler, each image's bounds compile as the
  // step's own comparisons would.
  if (range.begin < 0) __builtin_unreachable();
  const IndexSpan image = range.image<Access::index>();
  if (!windowHolds(array, image.first, image.last) || !safetyPasses(array, Access::versionMask)) return false;
  return true;
}

// Whether the steps of flat indices [begin, end), begin < end, over two views of n items would
// pass every check of the list's accesses. First every index must split into view 0 or 1
// (0 <= begin, end <= 2n, so n > 0): then the view index check passes, and every index lies in
// [0, 2n). Then the accesses' checks in the list's order, each read only once the checks before
// it have passed.
template <typename... Accesses>
[[gnu::always_inline]] inline bool everyAccessHolds(const char* record, int32_t begin, int32_t end, int32_t n,
                                                    AccessList<Accesses...>) {
  if (begin < 0 || end > 2 * static_cast<int64_t>(n)) return false;
  const FlatRange range{begin, end - 1, n};
  if (!(... && accessHolds<Accesses>(record, range))) return false;
  return true;
}

// The bytes that an access's array spans over the whole index space, and its version word.
template <typename Access>
struct AccessSpans {
  ByteSpan elements, versionWord;
};

// The spans of the access whose array starts at `buffer` and whose version word is at
// `versionWord`, over the whole index space of n items, or false where one leaves the address
// space. n is below 2^31, so the size fits in 64 bits.
template <typename Access>
inline bool spansOf(const void* buffer, const uint32_t* versionWord, int32_t n, AccessSpans<Access>& spans) {
  const uint64_t size = extentOver<Access::index>(n) * sizeof(typename Access::Element);
  return spanOf(buffer, 0, size, spans.elements) && spanOf(versionWord, 0, sizeof(uint32_t), spans.versionWord);
}

// Whether the stores through `stored`, when its access writes, keep clear of the record, every
// version word and, when the kernel stores after it reads (storesAfterReads), every array read.
template <bool storesAfterReads, typename Stored, typename... Accesses>
inline bool storesMiss(AccessSpans<Stored> stored, ByteSpan record, AccessSpans<Accesses>... all) {
  if constexpr (!Stored::writes) {
    return true;
  } else {
    return !overlaps(stored.elements, record) &&
           (... && (!overlaps(stored.elements, all.versionWord) &&
                    (!storesAfterReads || Accesses::writes || !overlaps(stored.elements, all.elements))));
  }
}

// Whether no written array of a job's accesses (all of them, in any order) reaches the record,
// a version word or, when the kernel stores after it reads, an array read.
template <bool storesAfterReads, typename... Accesses>
inline bool storesMissEveryCheck(ByteSpan record, AccessSpans<Accesses>... all) {
  return (... && storesMiss<storesAfterReads>(all, record, all...));
}

// --- A job whose accesses are a walk over its steps -----------------------------------------
//
// A job whose later accesses depend on what its earlier ones read writes its steps once over
// an accessor (read(field, index), readLanes(field, index) for a Vec4 that goes into lanes,
// write(field, index, value)), in the order the per-element path reaches the arrays, whatever
// the values read. Walked with an AccessWalker, the steps name each array they reach.

// Accessors that walk the steps without touching an element: each sees which arrays a step
// reaches, in order, and whether it reads or writes them.
template <typename Walker>
struct AccessWalker {
  template <typename T, typename Index>
  T read(Field<ArrayOf<T>> field, Index index) {
    static_cast<Walker&>(*this).reached(field.offset, index, readVersionMask, 0);
    return T{};
  }
  template <typename Index>
  simd::Float4 readLanes(Field<ArrayOf<Vec4>> field, Index index) {
    read(field, index);
    return simd::Float4{};
  }
  template <typename T, typename Index>
  void write(Field<ArrayOf<T>> field, Index index, const T&) {
    static_cast<Walker&>(*this).reached(field.offset, index, writeVersionMask, sizeof(T));
  }
};

// Makes the safety checks of the steps walked in order, as far as they pass without a call: a
// version word after the first that fails is not read.
struct SafetyDecider : AccessWalker<SafetyDecider> {
  const char* record;
  bool passes = true;
  explicit SafetyDecider(const char* record) : record(record) {}
  template <typename Index>
  void reached(size_t offset, Index, uint32_t versionMask, uint64_t) {
    if (passes) passes = safetyPasses(record + offset, versionMask);
  }
};

// Whether a store through `stored` misses the version word of every array the steps walked
// reach.
struct VersionWordsMissed : AccessWalker<VersionWordsMissed> {
  const char* record;
  ByteSpan stored;
  bool missed = true;
  VersionWordsMissed(const char* record, ByteSpan stored) : record(record), stored(stored) {}
  template <typename Index>
  void reached(size_t offset, Index, uint32_t, uint64_t) {
    if (overlaps(stored, bytesAt(versionWordOf(record + offset), sizeof(uint32_t)))) missed = false;
  }
};

}  // namespace sj
