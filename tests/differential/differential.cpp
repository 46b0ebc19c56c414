// Differential test of two builds of scenejobs: the arena, the two runs and their comparison.
#include "differential.h"
#include "avx2_forms.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace differential {

uint32_t Input::below(uint32_t n) {
  const int bytes = n == 0 || n > 65536 ? 4 : n > 256 ? 2 : 1;
  uint32_t r = 0;
  for (int k = 0; k < bytes; ++k) r = r << 8 | byte();
  return n == 0 ? r : r % n;
}

float Input::value(float scale) {
  static const uint32_t odd[] = {0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA00000, 0xFF800001, 0xFFBFFFFF,
                                 0x7F800000, 0xFF800000, 0x00000000, 0x80000000, 0x00000001, 0x807FFFFF,
                                 0x007FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000, 0xBF800000};
  const uint32_t kind = below(16);
  if (kind < 11) {  // 24 random bits as a signed fraction, so that no bytes give 0
    const int32_t m = static_cast<int32_t>(below(1u << 24) << 8) >> 8;
    return static_cast<float>(m) * (scale / 8388608.0f);
  }
  if (kind < 14) return fromBits(odd[below(sizeof odd / sizeof odd[0])]);
  if (kind == 14) return fromBits(word());
  return static_cast<float>(between(-4, 4));  // small integers, so that ties and equal values occur
}

int32_t Input::bound(int32_t lo, int32_t hi) {
  switch (below(16)) {
    case 13: return INT_MIN + static_cast<int32_t>(below(3));
    case 14: return INT_MAX - static_cast<int32_t>(below(3));
    case 15: return static_cast<int32_t>(word());
    default: return between(lo, hi);
  }
}

namespace {

size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
size_t reachCount(const ArrayPlan& a) { return a.reachHi < a.reachLo ? 0 : static_cast<size_t>(a.reachHi - a.reachLo + 1); }
size_t reachBytes(const ArrayPlan& a) { return reachCount(a) * a.elementSize; }

// Whether the bytes [lo, hi) of the arena touch a field that bounds what the job can reach: a
// view's buffer or version word pointer, or one the scene names, in any worker's record.
bool touchesGuardedField(const Scene& s, int64_t lo, int64_t hi) {
  std::vector<std::pair<size_t, size_t>> fields = s.guarded;
  for (const ArrayPlan& a : s.arrays) {
    fields.emplace_back(a.field + offsetof(HostJobArray, buffer), 8);
    fields.emplace_back(a.field + offsetof(HostJobArray, versionWord), 8);
  }
  for (int w = 0; w < s.workers; ++w)
    for (const auto& f : fields) {
      const int64_t start = static_cast<int64_t>(s.recordsAt + s.recordStride * w + f.first);
      if (lo < start + static_cast<int64_t>(f.second) && start < hi) return true;
    }
  return false;
}

// Lays output a over some other bytes of the arena (an input, a record, a version word, another
// output), element i0 at the chosen byte, if every element it can reach stays inside the arena
// and off the guarded fields.
void tryAlias(Scene& s, Input& in, ArrayPlan& a) {
  const Scene::Region target = s.regions[in.below(static_cast<uint32_t>(s.regions.size()))];
  if (target.size == 0 || reachCount(a) == 0) return;
  size_t byte = target.offset + in.below(static_cast<uint32_t>(target.size));
  if (in.chance(50)) byte -= (byte - target.offset) % target.elementSize;
  const int64_t i0 = a.reachLo + in.below(static_cast<uint32_t>(reachCount(a)));
  const int64_t zero = static_cast<int64_t>(byte) - i0 * static_cast<int64_t>(a.elementSize);
  const int64_t lo = zero + a.reachLo * static_cast<int64_t>(a.elementSize);
  const int64_t hi = lo + static_cast<int64_t>(reachBytes(a));
  if (lo < 0 || hi > static_cast<int64_t>(s.arenaSize) || touchesGuardedField(s, lo, hi)) return;
  a.elementZero = zero;
  a.aliased = true;
  s.regions.push_back({a.name + " (laid over " + target.name + ")", static_cast<size_t>(lo), reachBytes(a), a.elementSize, a.reachLo});
}

}  // namespace

void layOut(Scene& s, Input& in) {
  size_t slack = 64;
  for (const ArrayPlan& a : s.arrays) slack = std::max(slack, reachBytes(a) + 64);
  size_t at = alignUp(slack, 64);  // records and views as the host aligns them
  s.recordStride = alignUp(s.record.size(), 16);
  s.recordsAt = at;
  for (int w = 0; w < s.workers; ++w)
    s.regions.push_back({"record[" + std::to_string(w) + "]", at + s.recordStride * w, s.record.size(), 1, 0});
  at += s.recordStride * s.workers;
  // Each version word sits alone, with room on both sides for a whole written array of a small
  // scene: an output laid over one version word can then miss the record and every other one,
  // so a fast path that forgets to test that one word stores through it unseen.
  size_t room = 64;
  for (const ArrayPlan& a : s.arrays)
    if (a.written) room = std::max(room, std::min<size_t>(static_cast<uint32_t>(a.length) * a.elementSize, 4096) + 64);
  for (ArrayPlan& a : s.arrays) {
    at = alignUp(at + room, 16);
    a.versionWordAt = at;
    s.regions.push_back({a.name + ".versionWord", at, 4, 4, 0});
    at += 4;
  }
  at += room;
  for (ArrayPlan& a : s.arrays) {
    // Mostly 16-byte aligned, sometimes not: the library must not rely on aligned elements.
    at = alignUp(at, 16) + (in.chance(10) ? in.between(1, 15) : 0);
    a.elementZero = static_cast<int64_t>(at) - a.reachLo * static_cast<int64_t>(a.elementSize);
    s.regions.push_back({a.name, at, reachBytes(a), a.elementSize, a.reachLo});
    at += reachBytes(a);
  }
  s.arenaSize = at + slack;
  if (s.mayAlias)
    for (ArrayPlan& a : s.arrays)
      if (a.written && in.chance(35)) tryAlias(s, in, a);

  s.arena = {static_cast<unsigned char*>(std::aligned_alloc(64, alignUp(s.arenaSize, 64))), &std::free};
  unsigned char* base = s.arena.get();
  std::memset(base, 0x5A, s.arenaSize);
  for (ArrayPlan& a : s.arrays) {
    if (a.aliased || !a.fill) continue;
    for (int64_t k = a.reachLo; k <= a.reachHi; ++k) a.fill(in, k, base + a.elementZero + k * static_cast<int64_t>(a.elementSize));
  }
  for (const ArrayPlan& a : s.arrays) std::memcpy(base + a.versionWordAt, &a.versionWord, 4);
  for (int w = 0; w < s.workers; ++w) {
    unsigned char* record = s.recordOf(w);
    std::memcpy(record, s.record.data(), s.record.size());
    for (const ArrayPlan& a : s.arrays) {
      HostJobArray view{reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(a.elementZero)),
                        a.length, a.minIndex, a.maxIndex, 0xA5A5A5A5u,
                        reinterpret_cast<const uint32_t*>(base + a.versionWordAt), a.version, a.tag, ~0ull};
      std::memcpy(record + a.field, &view, sizeof view);
    }
  }
  s.initial.assign(base, base + s.arenaSize);
}

namespace {

// The calls of the worker running on this thread go here.
thread_local std::vector<HostCall>* workerCalls = nullptr;

}  // namespace

BuildRun run(const Library& library, Scene& s) {
  unsigned char* base = s.arena.get();
  std::memcpy(base, s.initial.data(), s.arenaSize);
  HostState& h = host();
  h.reset();
  for (size_t a : s.deniedReads) h.denyReadTags.push_back(s.arrays[a].tag);
  for (size_t a : s.deniedWrites) h.denyWriteTags.push_back(s.arrays[a].tag);
  h.scriptedRanges = s.ranges;
  h.scriptedPosition.assign(s.ranges.size(), 0);
  size_t callNumber = 0;
  h.onCall = [&](const HostCall& call) {
    if (workerCalls != nullptr) workerCalls->push_back(call);
    if (s.versionChange && ++callNumber == s.versionChange->atCall)
      std::memcpy(base + s.arrays[s.versionChange->array].versionWordAt, &s.versionChange->word, 4);
  };

  BuildRun out;
  out.failures.resize(s.workers);
  out.calls.resize(s.workers);
  HostRangeTable table;
  table.workerRanges = s.workerRanges.empty() ? nullptr : s.workerRanges.data();
  const JobEntry entry = library.entry(s.module);
  void* transformArray = s.passTransformArray ? &s.transformArray : nullptr;
  void* patch = s.patch ? &*s.patch : nullptr;
  auto work = [&](int w) {
    workerCalls = &out.calls[w];
    out.failures[w] = callEntry(entry, s.recordOf(w), transformArray, patch, &table, w);
    workerCalls = nullptr;
  };
  if (s.threaded) {
    std::vector<std::thread> threads;
    for (int w = 1; w < s.workers; ++w) threads.emplace_back(work, w);
    work(0);
    for (std::thread& t : threads) t.join();
  } else {
    for (int w = 0; w < s.workers; ++w) work(w);
  }
  out.arena.assign(base, base + s.arenaSize);
  h.onCall = nullptr;
  return out;
}

namespace {

std::string text(const std::optional<Failure>& f) { return f ? f->type + ": \"" + f->message + "\"" : "none"; }

std::string text(const HostCall& c) {
  std::string t = c.function + " " + std::to_string(c.a) + " " + std::to_string(c.b) + " job " + std::to_string(c.jobIndex);
  if (c.function.rfind("Get", 0) == 0 && c.function != "GetWorkStealingRange") {
    char hex[40];
    std::snprintf(hex, sizeof hex, " record %02x%02x%02x%02x", c.record[12], c.record[13], c.record[14], c.record[15]);
    t += hex;
  }
  return t;
}

bool same(const HostCall& x, const HostCall& y) {
  return x.function == y.function && x.a == y.a && x.b == y.b && x.jobIndex == y.jobIndex &&
         std::memcmp(x.record, y.record, sizeof x.record) == 0;
}

std::string hexWord(const std::vector<unsigned char>& bytes, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + at, std::min<size_t>(4, bytes.size() - at));
  char t[16];
  std::snprintf(t, sizeof t, "0x%08x", w);
  return t;
}

// Where an arena byte lies: every region that holds it, with the element and the byte in it.
std::string place(const Scene& s, size_t at) {
  std::string where;
  for (const Scene::Region& r : s.regions) {
    if (at < r.offset || at >= r.offset + r.size) continue;
    const size_t inside = at - r.offset;
    where += (where.empty() ? "" : ", ") + r.name;
    if (r.elementSize > 1)
      where += "[" + std::to_string(r.firstIndex + static_cast<int64_t>(inside / r.elementSize)) + "] byte " +
               std::to_string(inside % r.elementSize);
    else
      where += " byte " + std::to_string(inside);
  }
  return where.empty() ? "arena slack" : where;
}

}  // namespace

std::string difference(const Scene& s, const BuildRun& fast, const BuildRun& reference) {
  std::string d;
  for (int w = 0; w < s.workers; ++w) {
    if (!(fast.failures[w] == reference.failures[w]))
      d += "worker " + std::to_string(w) + " failure: fast " + text(fast.failures[w]) + ", reference " +
           text(reference.failures[w]) + "\n";
    const auto& f = fast.calls[w];
    const auto& r = reference.calls[w];
    size_t k = 0;
    while (k < f.size() && k < r.size() && same(f[k], r[k])) ++k;
    if (k < f.size() || k < r.size())
      d += "worker " + std::to_string(w) + " host call " + std::to_string(k) + " of " + std::to_string(f.size()) + "/" +
           std::to_string(r.size()) + ": fast " + (k < f.size() ? text(f[k]) : "(none)") + ", reference " +
           (k < r.size() ? text(r[k]) : "(none)") + "\n";
  }
  size_t first = SIZE_MAX, count = 0;
  for (size_t i = 0; i < fast.arena.size(); ++i)
    if (fast.arena[i] != reference.arena[i]) {
      if (first == SIZE_MAX) first = i;
      ++count;
    }
  if (count != 0) {
    // The 32-bit word around the byte, counted from the start of the last region that holds it
    // (an array's elements), so that a float shows whole.
    size_t word = first & ~size_t{3};
    for (const Scene::Region& r : s.regions)
      if (first >= r.offset && first < r.offset + r.size) word = first - (first - r.offset) % 4;
    uint32_t f, r;
    std::memcpy(&f, fast.arena.data() + word, 4);
    std::memcpy(&r, reference.arena.data() + word, 4);
    const bool bothNaN = (f & 0x7FFFFFFFu) > 0x7F800000u && (r & 0x7FFFFFFFu) > 0x7F800000u;
    d += std::to_string(count) + " bytes differ, the first in " + place(s, first) + ": fast " + hexWord(fast.arena, word) +
         ", reference " + hexWord(reference.arena, word) + " (the word at arena byte " + std::to_string(word) + ")" +
         (bothNaN ? ", both NaN: the sign or payload differs" : "") + "\n";
  }
  return d;
}

Builds::Builds(const std::string& fastPath, const std::string& referencePath) : fast(fastPath), reference(referencePath) {
  // Two files give two images, each with its own host function table; the same image twice
  // would compare a build with itself.
  if (fast.find(SCENEJOBS_LOAD_EXPORT) == reference.find(SCENEJOBS_LOAD_EXPORT))
    throw std::runtime_error(fastPath + " and " + referencePath + " load as one image");
  fast.initialize(&resolveHostFunction);
  reference.initialize(&resolveHostFunction);
  if (!applyFormFromEnvironment(fast)) throw std::runtime_error("SCENEJOBS_FORM: " + fastPath + " has no choice of forms");
}

std::unique_ptr<Builds> loadBuilds() {
  const char* fast = std::getenv("SCENEJOBS_LIBRARY");
  const char* reference = std::getenv("SCENEJOBS_REFERENCE_LIBRARY");
  return std::make_unique<Builds>(fast != nullptr ? fast : SCENEJOBS_FAST_LIBRARY,
                                  reference != nullptr ? reference : SCENEJOBS_REFERENCE_LIBRARY);
}

Comparison compare(const Builds& builds, const uint8_t* data, size_t size) {
#define SJ_GENERATOR(job, id) &job##Scene,
  static void (*const generators[jobCount])(Input&, Scene&) = {SCENEJOBS_JOB_LIST(SJ_GENERATOR)};
#undef SJ_GENERATOR
  const int job = size == 0 ? 0 : data[0] % jobCount;
  Input in(size == 0 ? data : data + 1, size == 0 ? 0 : size - 1);
  Scene scene;
  generators[job](in, scene);
  drawChecks(in, scene);
  layOut(scene, in);
  const BuildRun fast = run(builds.fast, scene);
  const BuildRun reference = run(builds.reference, scene);
  std::string d = difference(scene, fast, reference);
  if (!d.empty())
    d = std::string(scene.job) + " scene, " + std::to_string(scene.workers) + " worker(s)" +
        (scene.threaded ? " on threads" : " one after the other") + ":\n" + d;
  return {job, d};
}

namespace {

// With the given chance a window other than the whole array.
void randomWindow(Input& in, ArrayPlan& a, bool bounded, uint32_t oddness) {
  const int64_t length = a.length;
  int64_t lo = 0, hi = length - 1;
  const int64_t span = std::max<int64_t>(1, static_cast<int64_t>(reachCount(a)));
  switch (in.chance(oddness) ? 1 + in.below(7) : 0) {
    case 0: break;  // the whole array
    case 1:
    case 2:  // narrowed
      lo = a.reachLo + in.below(static_cast<uint32_t>(span));
      hi = lo + in.below(static_cast<uint32_t>(span));
      break;
    case 3:  // inverted
      lo = a.reachLo + in.below(static_cast<uint32_t>(span));
      hi = lo - 1 - in.below(4);
      break;
    case 4: hi = length - 1 + in.between(1, 4); break;  // beyond the length
    case 5: lo = -in.between(1, 4); break;
    case 6:
      lo = in.bound(-4, static_cast<int32_t>(length));
      hi = in.bound(-4, static_cast<int32_t>(length));
      break;
    case 7:
      lo = in.chance(50) ? INT_MIN : 0;
      hi = INT_MAX;
      break;
  }
  lo = wrap(lo);
  hi = wrap(hi);
  // A bounded window admits only reachable indices: it is narrowed into the reach or stays empty.
  if (bounded && lo <= hi) {
    lo = std::max(lo, a.reachLo);
    hi = std::min(hi, a.reachHi);
    if (lo > hi) lo = INT_MAX, hi = INT_MIN;
  }
  a.minIndex = static_cast<int32_t>(lo);
  a.maxIndex = static_cast<int32_t>(hi);
}

// With the given chance a version word that differs from the view's version (so that checks
// ask the host), and with a smaller one a denial.
void randomSafety(Input& in, Scene& s, size_t index, uint32_t oddness) {
  ArrayPlan& a = s.arrays[index];
  a.tag = nextArrayTag();
  // The view's version has bits 0 to 2 clear, so that a word equal to it, or differing in bit 2
  // alone, passes both checks without a call.
  a.version = (in.chance(20) ? in.word() : in.below(4) * 8) & ~7u;
  a.versionWord = a.version | (in.chance(20) ? 4u : 0u);
  if (in.chance(oddness)) switch (in.below(4)) {
      case 0: a.versionWord = a.version ^ (1u << in.below(3)); break;  // bit 0, 1 or 2: one check or none asks
      case 1: a.versionWord = a.version ^ (8u << in.below(29)); break;  // a higher bit: both ask
      case 2: a.versionWord = in.word(); break;
      case 3: a.versionWord = a.version | 6u; break;
    }
  if (in.chance(oddness / 3)) s.deniedReads.push_back(index);
  if (a.written && in.chance(oddness / 3)) s.deniedWrites.push_back(index);
}

}  // namespace

void drawChecks(Input& in, Scene& s) {
  // How often an array's window or version is out of the ordinary, per scene: from scenes
  // where every check passes without a host call to ones where most arrays have their quirks.
  static const uint32_t oddness[] = {0, 5, 20, 50};
  const uint32_t windows = oddness[in.below(4)], versions = oddness[in.below(4)];
  for (size_t k = 0; k < s.arrays.size(); ++k) {
    randomWindow(in, s.arrays[k], s.arrays[k].boundedWindow, windows);
    randomSafety(in, s, k, versions);
  }
  if (!s.threaded && in.chance(15)) {
    const size_t array = in.below(static_cast<uint32_t>(s.arrays.size()));
    const uint32_t word = in.chance(50) ? s.arrays[array].versionWord ^ (1u << in.below(32)) : in.word();
    s.versionChange = Scene::VersionChange{1 + in.below(32), array, word};
  }
}

void drawWorkers(Input& in, Scene& s) {
  s.workers = in.chance(50) ? 1 + static_cast<int>(in.below(16)) : 1;
  s.threaded = s.workers > 1 && in.chance(60);
  s.mayAlias = !s.threaded;
}

void fillFloats(Input& in, unsigned char* p, size_t count, float scale) {
  for (size_t k = 0; k < count; ++k) {
    const float v = in.value(scale);
    std::memcpy(p + 4 * k, &v, 4);
  }
}

}  // namespace differential
