// Benchmarks for scenejobs: the time-per-item counter, the worker count argument, the plain copy
// that serves as every job's bandwidth baseline, and the depth range jobs' runner.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "depth_range_scene.h"
#include "work_stealing.h"

namespace benchcommon {

using namespace testhost;

// Reports ns per item under the given counter name, and items per second.
inline void countPerItem(benchmark::State& state, int64_t itemsPerIteration, const char* counter) {
  state.SetItemsProcessed(state.iterations() * itemsPerIteration);
  state.counters[counter] = benchmark::Counter(static_cast<double>(itemsPerIteration),
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A worker count argument: 0 stands for one worker per core.
inline int workersFor(int64_t argument) {
  return argument == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : static_cast<int>(argument);
}

// A plain copy of bytesPerItem bytes for each of `items` items: what the job's memory traffic
// alone costs on this machine, measured in the same run.
inline void timePlainCopy(benchmark::State& state, size_t bytesPerItem, int64_t items, const char* counter) {
  std::vector<unsigned char> source(bytesPerItem * static_cast<size_t>(items), 1), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  countPerItem(state, items, counter);
}

// The whole cache lines that a job's reads and writes touch: its bytes moved.
class CacheLines {
 public:
  void touch(const void* p, size_t bytes) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(p) / 64, last = (reinterpret_cast<uintptr_t>(p) + bytes - 1) / 64;
    for (uintptr_t line = first; line <= last; ++line) lines_.insert(line);
  }
  size_t bytes() const { return 64 * lines_.size(); }

 private:
  std::unordered_set<uintptr_t> lines_;
};

// Bytes per nanosecond (read plus written) of a plain copy with the given footprint, the best
// of a few passes: the machine's bandwidth at that size, measured in the same run as the job.
inline double copyBytesPerNs(size_t footprint) {
  std::vector<unsigned char> source(footprint / 2, 1), target(footprint / 2);
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    int repeats = 0;
    const auto start = std::chrono::steady_clock::now();
    double ns = 0;
    do {
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::ClobberMemory();
      ++repeats;
      ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    } while (ns < 2e7);
    best = std::max(best, 2.0 * source.size() * repeats / ns);
  }
  return best;
}

// The bytes of every host array of a scene (one with forEachArray), as the footprint at which
// the copy bandwidth is measured.
template <typename Scene>
size_t arrayBytes(Scene& scene) {
  size_t bytes = 0;
  scene.forEachArray([&](const char*, auto& array, HostJobArray&) {
    bytes += array.elements.size() * sizeof(array.elements[0]);
  });
  return bytes;
}

// The bytes of every host array of a scene, in record order: two runs that leave equal contents
// did the same work.
template <typename Scene>
std::vector<unsigned char> arrayContents(Scene& scene) {
  std::vector<unsigned char> bytes;
  scene.forEachArray([&](const char*, auto& array, HostJobArray&) {
    const auto* first = reinterpret_cast<const unsigned char*>(array.elements.data());
    bytes.insert(bytes.end(), first, first + array.elements.size() * sizeof(array.elements[0]));
  });
  return bytes;
}

// Times body() per iteration and reports ns per index, the bytes moved per index (whole cache
// lines), the roofline (those bytes at the copy bandwidth for the same footprint) and the time
// as a multiple of it.
template <typename Body>
void timeAgainstRoofline(benchmark::State& state, int64_t indices, double bytesPerIndex, size_t footprint, Body body) {
  double ns = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  const double nsPerIndex = ns / static_cast<double>(state.iterations() * indices);
  const double rooflineNs = bytesPerIndex / copyBytesPerNs(footprint);
  state.SetItemsProcessed(state.iterations() * indices);
  state.counters["ns_per_index"] = nsPerIndex;
  state.counters["bytes_per_index"] = bytesPerIndex;
  state.counters["roofline_ns"] = rooflineNs;
  state.counters["x_roofline"] = nsPerIndex / rooflineNs;
}

// A depth range scene's memory traffic per flat index: the bytes each step reads of its item,
// once per view, and the intervals written.
template <typename Item>
double depthBytesPerIndex(const DepthRangeScene<Item>& scene, size_t bytesReadPerItem) {
  CacheLines read, written;
  for (const Item& item : scene.items.elements) read.touch(&item, bytesReadPerItem);
  written.touch(scene.depths.elements.data(), scene.depths.elements.size() * sizeof(Interval));
  return static_cast<double>(2 * read.bytes() + written.bytes()) / static_cast<double>(scene.depths.elements.size());
}

template <typename Item>
size_t depthFootprint(const DepthRangeScene<Item>& scene) {
  return scene.items.elements.size() * sizeof(Item) + scene.depths.elements.size() * sizeof(Interval);
}

// One scheduling of a depth range job per iteration over both views, in ranges of 1024 with
// the engine's window patching; range(1) is the workers.
template <typename Item>
void timeDepthJob(benchmark::State& state, DepthRangeScene<Item>& scene, size_t bytesReadPerItem) {
  host().recordCalls = false;
  const int workers = workersFor(state.range(1));
  timeAgainstRoofline(state, static_cast<int64_t>(scene.depths.elements.size()),
                      depthBytesPerIndex(scene, bytesReadPerItem), depthFootprint(scene), [&] {
                        auto failure = scene.runAll(workers, 1024, &depthOutputPolicy);
                        if (failure) state.SkipWithError(failure->message.c_str());
                      });
}

// The per-element reference build (no fast paths), loaded beside the shipped one, so that a row
// can run the same scene through either; SCENEJOBS_REFERENCE_LIBRARY names another one, such as
// that of an earlier version.
inline const Library& referenceLibrary() {
  static Library* library = [] {
    const char* path = std::getenv("SCENEJOBS_REFERENCE_LIBRARY");
    auto* l = new Library(path != nullptr ? path : SCENEJOBS_BENCH_REFERENCE_LIBRARY);
    l->initialize(&resolveHostFunction);
    return l;
  }();
  return *library;
}

// Who hands out the ranges of a work-stealing scheduling.
enum Scheduler : int64_t { substituteHost = 0, oneTbb = 1 };
enum Build : int64_t { shippedBuild = 0, referenceBuild = 1 };

// Arguments of the engine-shape rows: items, range size, workers (0: one per core), build,
// scheduler. Ranges of 1 to 64 at 1,000 and 10^5 items; oneTBB only with all workers.
inline void engineShapeArgs(benchmark::internal::Benchmark* b) {
  for (int64_t items : {1000, 100000})
    for (int64_t rangeSize : {1, 4, 16, 64})
      for (int64_t build : {shippedBuild, referenceBuild}) {
        b->Args({items, rangeSize, 1, build, substituteHost});
        b->Args({items, rangeSize, 0, build, substituteHost});
#if SJ_BENCH_TBB
        b->Args({items, rangeSize, 0, build, oneTbb});
#endif
      }
  b->ArgNames({"items", "range", "workers", "reference", "tbb"})->UseRealTime();
}

// One scheduling of a depth range job per iteration, in the shape an engine gives it: ranges of
// range(1) indices on range(2) workers, the build range(3) says, the ranges handed out by the
// scheduler range(4) says.
template <typename Item>
void timeDepthJobInRanges(benchmark::State& state, DepthRangeScene<Item>& scene, const char* moduleId,
                          size_t bytesReadPerItem) {
  host().recordCalls = false;
  const auto rangeSize = static_cast<int32_t>(state.range(1));
  const int workers = workersFor(state.range(2));
  if (state.range(3) == referenceBuild) scene.entry = referenceLibrary().entry(moduleId);
  const auto total = static_cast<int32_t>(scene.depths.elements.size());
#if SJ_BENCH_TBB
  tbb::task_arena arena(workers);
#endif
  timeAgainstRoofline(state, total, depthBytesPerIndex(scene, bytesReadPerItem), depthFootprint(scene), [&] {
    std::optional<Failure> failure;
#if SJ_BENCH_TBB
    if (state.range(4) == oneTbb)
      failure = runStolenRanges(arena, scene.entry, &scene.record, sizeof scene.record, nullptr, total, rangeSize,
                                &depthOutputPolicy);
    else
#endif
      failure = scene.runAll(workers, rangeSize, &depthOutputPolicy);
    if (failure) state.SkipWithError(failure->message.c_str());
  });
}

// The library's kernel, one worker: every flat index as one range through the export, on the
// calling thread with whole windows, so that the range's checks run once and no per-element
// check or frame is left.
template <typename Item>
void timeDepthKernel(benchmark::State& state, DepthRangeScene<Item>& scene, size_t bytesReadPerItem) {
  host().recordCalls = false;
  const auto total = static_cast<int32_t>(scene.depths.elements.size());
  timeAgainstRoofline(state, total, depthBytesPerIndex(scene, bytesReadPerItem), depthFootprint(scene), [&] {
    auto failure = scene.runRange(0, total);
    if (failure) state.SkipWithError(failure->message.c_str());
    benchmark::ClobberMemory();
  });
}

// The job's memory traffic alone: per view, the bytes each step reads of its item folded into
// a sum, and one 8-byte result stored per index. What the access pattern costs on this machine,
// beside the copy bandwidth of the roofline.
template <typename Item>
void timeDepthBytesAlone(benchmark::State& state, DepthRangeScene<Item>& scene, size_t bytesReadPerItem) {
  const size_t n = scene.items.elements.size();
  const char* items = reinterpret_cast<const char*>(scene.items.elements.data());
  char* results = reinterpret_cast<char*>(scene.depths.elements.data());
  timeAgainstRoofline(state, static_cast<int64_t>(scene.depths.elements.size()),
                      depthBytesPerIndex(scene, bytesReadPerItem), depthFootprint(scene), [&] {
                        for (size_t view = 0; view < 2; ++view)
                          for (size_t k = 0; k < n; ++k) {
                            uint64_t sum = 0;
                            for (size_t b = 0; b + 8 <= bytesReadPerItem; b += 8) {
                              uint64_t word;
                              std::memcpy(&word, items + sizeof(Item) * k + b, 8);
                              sum += word;
                            }
                            std::memcpy(results + sizeof(Interval) * (view * n + k), &sum, 8);
                          }
                        benchmark::ClobberMemory();
                      });
}

}  // namespace benchcommon
