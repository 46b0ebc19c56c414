// Writes the determinism run's scenes for a host on another system (see scene_export.h).
#include "scene_export.h"

#include <algorithm>
#include <cstring>

#include "box_depth_scene.h"
#include "cone_depth_scene.h"
#include "draw_batch_scene.h"
#include "transform_sync_scene.h"

namespace determinism {

namespace {
// Turns each job call into a self-contained snapshot that another process can rebuild. The
// constructor learns where every job's record keeps its arrays, then hooks the host's entry calls.
// Each hooked call gathers the reachable memory into regions, replaces host addresses with region
// and offset pairs, and writes the result. The regions stay until the next call, so an array item
// must follow the run it refers to. Problems do not stop the writing: they set error_, which the
// caller checks through failed() at the end.
constexpr size_t setPointers = 3;  // the made-up region of a transform set: three pointers
}

SceneWriter::SceneWriter(std::ostream& out) : out_(out) {
  // Every job's record layout, from one small scene each, made before any job's scenes so that
  // the array tags of the runs are those of the file the run writes.
  TransformSyncScene transformSync(1);
  describe(transformSync, transformSyncRecordSize, transformSyncModule);
  BoxDepthScene boxDepth(1);
  describe(boxDepth, sizeof boxDepth.record, boxDepthModule);
  DrawBatchScene drawBatch(1, 1);
  describe(drawBatch, sizeof drawBatch.record, drawBatchModule);
  ConeDepthScene coneDepth(1);
  describe(coneDepth, sizeof coneDepth.record, coneDepthModule);
  // The hook holds this, so the writer must outlive it; exportScenes clears it before its writer
  // goes out of scope.
  host().beforeEntry = [this](JobEntry e, void* jobData, void* transformArray, void* patchContext, void* ranges,
                              int32_t jobIndex) { entry(e, jobData, transformArray, patchContext, ranges, jobIndex); };
}

// Stores only offsets and element sizes, so the small scene can be destroyed afterwards. Each view
// must be a field of scene.record, because its offset is its distance from the start of the
// record.
template <typename Scene>
void SceneWriter::describe(Scene& scene, size_t recordSize, const char* moduleId) {
  RecordLayout layout{moduleId, Library::shared().entry(moduleId), recordSize, {}};
  scene.forEachArray([&](const char*, auto& array, HostJobArray& view) {
    const size_t offset = static_cast<size_t>(reinterpret_cast<char*>(&view) - reinterpret_cast<char*>(&scene.record));
    layout.arrays.emplace_back(offset, sizeof array.elements[0]);
  });
  layouts_.push_back(layout);
}

void SceneWriter::beginJob(const std::string& name, uint32_t firstTag) {
  out_.put('J');
  putText(name);
  put32(firstTag);
}

void SceneWriter::outcome(const std::string& label) {
  out_.put('O');
  putText(label);
}

void SceneWriter::array(const std::string& label, const void* elements, size_t elementSize, size_t count,
                        bool anyNan) {
  uint32_t region;
  uint64_t offset;
  // The caller passes a host address, which means nothing elsewhere, so it is looked up in the
  // regions of the latest run. If that fails, no item is written.
  if (!locate(reinterpret_cast<uintptr_t>(elements), region, offset)) {
    error_ = label + " is not in the memory of the run before it";
    return;
  }
  out_.put('A');
  putText(label);
  put32(region);
  put64(offset);
  put32(static_cast<uint32_t>(elementSize));
  put32(static_cast<uint32_t>(count));
  put32(anyNan ? 1 : 0);
}

void SceneWriter::end() { out_.put('E'); }

void SceneWriter::entry(JobEntry e, void* jobData, void* transformArray, void* patchContext, void* ranges,
                        int32_t jobIndex) {
  // The entry address is the only thing that tells which job is being called, and so how to read
  // jobData.
  const auto layout = std::find_if(layouts_.begin(), layouts_.end(), [&](const RecordLayout& l) { return l.entry == e; });
  if (layout == layouts_.end()) {
    error_ = "an entry call of no job";
    return;
  }
  // The host memory the call can reach, as spans; overlapping spans become one region.
  std::vector<std::pair<uintptr_t, size_t>> spans;
  std::vector<std::pair<uintptr_t, uintptr_t>> pointers;  // where a pointer lies, what it points to
  auto span = [&](const void* p, size_t size) {
    if (p != nullptr) spans.emplace_back(reinterpret_cast<uintptr_t>(p), size);
  };
  // Only notes the address of the field and its target, since regions do not exist yet. Null
  // targets are dropped: the copied bytes already hold the null.
  auto pointer = [&](const void* at, const void* target) {
    if (target != nullptr) pointers.emplace_back(reinterpret_cast<uintptr_t>(at), reinterpret_cast<uintptr_t>(target));
  };
  auto* record = static_cast<char*>(jobData);
  span(record, layout->size);
  for (const auto& [offset, elementSize] : layout->arrays) {
    HostJobArray a;
    std::memcpy(&a, record + offset, sizeof a);
    // A length of zero or less gives an empty span, so a negative length never becomes a huge
    // size_t, yet the buffer's start can still be located.
    span(a.buffer, a.length > 0 ? static_cast<size_t>(a.length) * elementSize : 0);
    pointer(record + offset + offsetof(HostJobArray, buffer), a.buffer);
    span(a.versionWord, sizeof(uint32_t));
    pointer(record + offset + offsetof(HostJobArray, versionWord), a.versionWord);
  }
  const TransformSet* set = nullptr;
  if (transformArray != nullptr) {
    span(transformArray, sizeof(HostTransformArray));
    HostTransformArray t;
    std::memcpy(&t, transformArray, sizeof t);
    set = reinterpret_cast<const TransformSet*>(t.arrayHandle);
    pointer(static_cast<char*>(transformArray) + offsetof(HostTransformArray, arrayHandle), set);
    span(set->sortedToUser.data(), set->sortedToUser.size() * sizeof(int32_t));
    span(set->sortedAccess.data(), set->sortedAccess.size() * sizeof(HostTransformAccess));
    span(set->transforms.data(), set->transforms.size() * sizeof(HostTransform));
    for (const HostTransformAccess& access : set->sortedAccess)
      pointer(&access.hierarchy, reinterpret_cast<const void*>(access.hierarchy));
  }
  if (ranges != nullptr) {
    const auto* table = static_cast<const HostRangeTable*>(ranges);
    span(table, sizeof(HostRangeTable));
    // Covers the begin and end pairs of workers 0 to jobIndex: for jobIndex 2 that is 2 * 4 * 3 =
    // 24 bytes.
    span(table->workerRanges, 2 * sizeof(int32_t) * static_cast<size_t>(jobIndex + 1));
    pointer(&table->workerRanges, table->workerRanges);
  }
  // The single merging pass below needs ascending starts.
  std::sort(spans.begin(), spans.end());
  regions_.clear();
  uintptr_t end = 0;
  for (const auto& [start, size] : spans) {
    // Spans that merely touch stay apart. With (100, 40), (120, 50) and (170, 8), the first two
    // merge into 100 to 170, and the third opens a new region because 170 is not below 170.
    if (!regions_.empty() && start < end) {
      end = std::max(end, start + size);
    } else {
      // A region gets its size only when the next one opens, as later spans may still extend it;
      // the last is sized after the loop.
      if (!regions_.empty()) regions_.back().bytes.resize(end - regions_.back().start);
      regions_.push_back(Region{start, {}});
      end = start + size;
    }
  }
  if (!regions_.empty()) regions_.back().bytes.resize(end - regions_.back().start);
  for (Region& r : regions_) std::memcpy(r.bytes.data(), reinterpret_cast<const void*>(r.start), r.bytes.size());

  // Made-up regions, found only by their start: the transform set and the patch policy.
  std::vector<Pointer> resolved;
  if (set != nullptr) {
    const auto index = static_cast<uint32_t>(regions_.size());
    // The bytes stay zero here; the three entries added to resolved say what belongs at offsets 0,
    // 8 and 16.
    regions_.push_back(Region{reinterpret_cast<uintptr_t>(set), std::vector<unsigned char>(setPointers * 8), true});
    const void* parts[setPointers] = {set->sortedToUser.data(), set->sortedAccess.data(), set->transforms.data()};
    for (size_t k = 0; k < setPointers; ++k) resolved.push_back(Pointer{index, 8 * k, reinterpret_cast<uintptr_t>(parts[k])});
  }
  if (patchContext != nullptr) {
    const auto* policy = static_cast<const PatchPolicy*>(patchContext);
    Region r{reinterpret_cast<uintptr_t>(patchContext), {}, true};
    // Appends little-endian words, so a policy with two offsets takes 12 bytes: the count, then
    // both offsets.
    auto word = [&](uint32_t v) {
      for (int b = 0; b < 4; ++b) r.bytes.push_back(static_cast<unsigned char>(v >> (8 * b)));
    };
    word(static_cast<uint32_t>(policy->narrowedArrayOffsets.size()));
    for (size_t offset : policy->narrowedArrayOffsets) word(static_cast<uint32_t>(offset));
    regions_.push_back(r);
  }
  // Runs after the made-up regions are added, because arrayHandle and the hierarchy fields can
  // point to the transform set itself.
  for (const auto& [at, target] : pointers) {
    Pointer p{0, 0, target};
    if (!locate(at, p.region, p.offset)) error_ = "a pointer outside the run's memory";
    resolved.push_back(p);
  }

  out_.put('R');
  putText(layout->moduleId);
  put32(static_cast<uint32_t>(jobIndex));
  put32(static_cast<uint32_t>(regions_.size()));
  for (const Region& r : regions_) {
    put64(r.bytes.size());
    out_.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
  }
  put32(static_cast<uint32_t>(resolved.size()));
  for (const Pointer& p : resolved) {
    put32(p.region);
    put64(p.offset);
    putRegionOffset(reinterpret_cast<const void*>(p.target));
  }
  // The order is fixed, as the reader tells the four arguments apart by position alone.
  for (const void* argument : {jobData, transformArray, patchContext, ranges}) putRegionOffset(argument);
  const HostState& h = host();
  const std::vector<std::array<int32_t, 3>> none;
  // With no script the count written is 0; otherwise there must be an entry for this jobIndex,
  // since at() throws when it is missing.
  const auto& script = h.scriptedRanges.empty() ? none : h.scriptedRanges.at(static_cast<size_t>(jobIndex));
  put32(static_cast<uint32_t>(script.size()));
  for (const auto& answer : script)
    for (int32_t v : answer) put32(static_cast<uint32_t>(v));
  for (const std::vector<uint32_t>* tags : {&h.denyReadTags, &h.denyWriteTags}) {
    put32(static_cast<uint32_t>(tags->size()));
    for (uint32_t tag : *tags) put32(tag);
  }
}

// The region of the last run that holds an address. The made-up regions hold only their start.
bool SceneWriter::locate(uintptr_t address, uint32_t& region, uint64_t& offset) const {
  for (size_t i = 0; i < regions_.size(); ++i) {
    const Region& r = regions_[i];
    // The end is exclusive: a 64-byte region at 1000 holds 1040 at offset 40 but not 1064. Testing
    // the start separately lets empty regions match too.
    const bool inside = address == r.start || (!r.madeUp && address > r.start && address < r.start + r.bytes.size());
    if (inside) {
      region = static_cast<uint32_t>(i);
      offset = address - r.start;
      return true;
    }
  }
  // The outputs are left untouched on failure, and putRegionOffset relies on that to keep its
  // default region.
  return false;
}

// Null is valid and gives region 0xFFFFFFFF with offset 0. An address that is not found gives the
// same bytes but also sets error_.
void SceneWriter::putRegionOffset(const void* address) {
  uint32_t region = 0xFFFFFFFFu;
  uint64_t offset = 0;
  if (address != nullptr && !locate(reinterpret_cast<uintptr_t>(address), region, offset))
    error_ = "a pointer outside the run's memory";
  put32(region);
  put64(offset);
}

void SceneWriter::put32(uint32_t v) {
  // Shifting fixes the byte order whatever the host's own: 0x01020304 is written as 04 03 02 01.
  for (int b = 0; b < 4; ++b) out_.put(static_cast<char>(v >> (8 * b)));
}
void SceneWriter::put64(uint64_t v) {
  put32(static_cast<uint32_t>(v));
  put32(static_cast<uint32_t>(v >> 32));
}
// The length comes first and no terminator follows.
void SceneWriter::putText(const std::string& s) {
  put32(static_cast<uint32_t>(s.size()));
  out_.write(s.data(), static_cast<std::streamsize>(s.size()));
}

}  // namespace determinism
