// A host for scenejobs on oneTBB, in C++17: the way an engine with a task scheduler drives the
// jobs. tbb::parallel_for cuts a job's indices into pieces, and each piece is one call of the
// job's entry, whose range function hands that call its piece once and then reports no work.
// A worker thread runs many pieces, so one jobIndex (here the thread's slot in the arena) comes
// with many calls. burst_abort throws a C++ exception that unwinds through the library's frames
// and out of parallel_for, which cancels the pieces not yet started.
//
// Usage: tbb_host [LIBRARY] [THREADS]   (LIBRARY defaults to the one it was built against;
//                                        THREADS to oneTBB's choice)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <scenejobs/scenejobs.h>

#ifndef SCENEJOBS_PATH
#define SCENEJOBS_PATH "libscenejobs.so"
#endif

namespace {

// ---- Leaving a job: a C++ exception, caught where the job was started. ----

struct JobFailure {
  std::string exceptionType, message;  // copies: the library's texts live on its stack
};

void hostAbort(const char* exceptionType, const char* message) { throw JobFailure{exceptionType, message}; }

// ---- Ranges: each entry call gets one piece, kept in the range table's 16 host bytes. ----

struct Piece {
  int32_t begin, end;
  int32_t handedOut;
  int32_t unused;
};
static_assert(sizeof(Piece) == sizeof(scenejobs_job_range_table::hostState), "a piece fills the host bytes");

uint32_t hostGetWorkStealingRange(void* ranges, int32_t, int32_t* begin, int32_t* end) {
  auto* table = static_cast<scenejobs_job_range_table*>(ranges);
  Piece piece;
  std::memcpy(&piece, table->hostState, sizeof piece);
  if (piece.handedOut) return 0;
  piece.handedOut = 1;
  std::memcpy(table->hostState, &piece, sizeof piece);
  *begin = piece.begin;
  *end = piece.end;
  return 1;
}

// Whole windows, so nothing to patch. An engine that narrows windows here gives each piece its
// own copy of the record.
void hostPatch(void*, void*, int32_t, int32_t) {}

// Runs indices [0, total) of a parallel job in pieces of at most `grain`, one entry call each.
void runPieces(scenejobs_job_entry entry, void* jobData, void* transformArray, int32_t total, int32_t grain) {
  tbb::parallel_for(
      tbb::blocked_range<int32_t>(0, total, grain),
      [=](const tbb::blocked_range<int32_t>& r) {
        scenejobs_job_range_table table{};
        const Piece piece{r.begin(), r.end(), 0, 0};
        std::memcpy(table.hostState, &piece, sizeof piece);
        entry(jobData, transformArray, nullptr, &table, tbb::this_task_arena::current_thread_index());
      },
      tbb::simple_partitioner());
}

// ---- Transforms: item k's transform is element k of the set; its record's index names it. ----

struct Transform {
  scenejobs_vec3 position;
  scenejobs_quat rotation;
  scenejobs_vec3 localScale;
  scenejobs_mat4 localToWorld;
};

struct TransformSet {
  std::vector<int32_t> sortedToUser;
  std::vector<scenejobs_transform_access_record> access;
  std::vector<Transform> transforms;
};

const Transform& transformOf(const scenejobs_transform_access_record* record) {
  return reinterpret_cast<const TransformSet*>(record->hierarchy)->transforms[record->index];
}

// ---- Safety checks: this host never changes a version word, so the library never calls them. ----

void hostCheck(const scenejobs_atomic_safety_handle*) {}

// The function's address as the resolver returns it, after a check of its type.
template <typename Function>
void* address(Function f) {
  return reinterpret_cast<void*>(f);
}

void* resolve(const char* name) {
  const struct {
    const char* name;
    void* function;
  } functions[] = {
      {SCENEJOBS_HOST_ABORT, address<scenejobs_abort_fn>(hostAbort)},
      {SCENEJOBS_HOST_GET_SORTED_TO_USER_INDEX, address<scenejobs_get_sorted_to_user_index_fn>([](uint64_t set) {
         return reinterpret_cast<const TransformSet*>(set)->sortedToUser.data();
       })},
      {SCENEJOBS_HOST_GET_SORTED_TRANSFORM_ACCESS, address<scenejobs_get_sorted_transform_access_fn>([](uint64_t set) {
         return reinterpret_cast<const TransformSet*>(set)->access.data();
       })},
      {SCENEJOBS_HOST_GET_WORK_STEALING_RANGE, address<scenejobs_get_work_stealing_range_fn>(hostGetWorkStealingRange)},
      {SCENEJOBS_HOST_PATCH_BUFFER_MIN_MAX_RANGES, address<scenejobs_patch_buffer_min_max_ranges_fn>(hostPatch)},
      {SCENEJOBS_HOST_GET_POSITION, address<scenejobs_get_position_fn>([](auto t, auto out) { *out = transformOf(t).position; })},
      {SCENEJOBS_HOST_GET_ROTATION, address<scenejobs_get_rotation_fn>([](auto t, auto out) { *out = transformOf(t).rotation; })},
      {SCENEJOBS_HOST_GET_LOCAL_SCALE,
       address<scenejobs_get_local_scale_fn>([](auto t, auto out) { *out = transformOf(t).localScale; })},
      {SCENEJOBS_HOST_GET_LOCAL_TO_WORLD_MATRIX,
       address<scenejobs_get_local_to_world_matrix_fn>([](auto t, auto out) { *out = transformOf(t).localToWorld; })},
      {SCENEJOBS_HOST_CHECK_READ, address<scenejobs_check_read_fn>(hostCheck)},
      {SCENEJOBS_HOST_CHECK_WRITE, address<scenejobs_check_write_fn>(hostCheck)},
  };
  for (const auto& f : functions)
    if (std::strcmp(name, f.name) == 0) return f.function;
  std::fprintf(stderr, "the library asked for an unknown host function: %s\n", name);
  return nullptr;
}

// ---- Arrays: a whole window and a version that matches the one live version word. ----

const uint32_t versionWord = 0;

template <typename T>
scenejobs_job_array view(std::vector<T>& elements) {
  scenejobs_job_array a{};
  a.buffer = elements.data();
  a.length = static_cast<int32_t>(elements.size());
  a.minIndex = 0;
  a.maxIndex = a.length - 1;
  a.safety.versionWord = &versionWord;
  return a;
}

// ---- The four jobs. ----

constexpr int32_t items = 1000;
constexpr scenejobs_mat4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

void boxDepth(scenejobs_job_entry entry) {
  std::vector<scenejobs_box_record> boxes(items);
  std::vector<scenejobs_vec2> depths(2 * items);
  for (int32_t k = 0; k < items; ++k) {
    boxes[k].centre = {0, 0, -20.0f - static_cast<float>(k)};
    boxes[k].extents = {1, 1, 2};
  }
  scenejobs_box_depth_job_data job{};
  job.views.views[0] = job.views.views[1] = identity;
  job.views.views[1].c3.z = -10;  // view 1 sits 10 units behind view 0
  job.boxes = view(boxes);
  job.depthRanges = view(depths);
  runPieces(entry, &job, nullptr, 2 * items, 16);
  std::printf("Box depth range: %d boxes, 2 views, pieces of 16; box 0: (%g, %g) in view 0, (%g, %g) in view 1\n",
              items, depths[0].x, depths[0].y, depths[items].x, depths[items].y);

  // A window that leaves out box 500: its index reports, the exception leaves parallel_for.
  job.boxes.maxIndex = 499;
  try {
    runPieces(entry, &job, nullptr, 2 * items, 16);
  } catch (const JobFailure& failure) {
    std::printf("Box depth range: ended by %s: %s\n", failure.exceptionType.c_str(), failure.message.c_str());
  }
}

void coneDepth(scenejobs_job_entry entry) {
  std::vector<scenejobs_volume_record> volumes(items);
  std::vector<scenejobs_vec2> depths(2 * items);
  for (scenejobs_volume_record& v : volumes) {
    v.kind = SCENEJOBS_VOLUME_CONE;
    v.transform = identity;
    v.transform.c3 = {0, 0, -30, 1};  // apex 30 ahead, axis (c2) pointing away from the viewer
    v.transform.c2 = {0, 0, -1, 0};
    v.range = 10;
    v.angle = 90;
  }
  scenejobs_cone_depth_job_data job{};
  job.views.views[0] = job.views.views[1] = identity;
  job.volumes = view(volumes);
  job.depthRanges = view(depths);
  runPieces(entry, &job, nullptr, 2 * items, 64);
  std::printf("Cone depth range: %d cones, 2 views, pieces of 64; cone 0: (%g, %g)\n", items, depths[0].x, depths[0].y);
}

void transformSync(scenejobs_job_entry entry) {
  TransformSet set;
  for (int32_t k = 0; k < items; ++k) {
    set.sortedToUser.push_back(items - 1 - k);  // sorted positions in reverse user order
    set.access.push_back({reinterpret_cast<uint64_t>(&set), items - 1 - k, 0, {0, 0, 0}});
    set.transforms.push_back({{0, static_cast<float>(k), 0}, {0, 0, 0, 1}, {2, 2, 2}, identity});
  }
  std::vector<scenejobs_vec3> positions(items), scales(items, scenejobs_vec3{1, 1, 1});
  std::vector<scenejobs_quat> rotations(items, scenejobs_quat{0, 0, 0, 1});
  std::vector<uint8_t> dirtyFlags(items);
  std::vector<int32_t> matrixModes(items);
  std::vector<scenejobs_mat4> boxLocal(items, identity), boxWorld(items), swapped(items);
  std::vector<scenejobs_sphere> spheres(items);
  scenejobs_transform_sync_job_data job{};
  job.positions = view(positions);
  job.rotations = view(rotations);
  job.scales = view(scales);
  job.dirtyFlags = view(dirtyFlags);
  job.matrixModes = view(matrixModes);
  job.boxLocalMatrices = view(boxLocal);
  job.boxWorldMatrices = view(boxWorld);
  job.swappedMatrices = view(swapped);
  job.boxSpheres = view(spheres);
  job.changeThreshold = 1e-6f;
  scenejobs_transform_array_record array{reinterpret_cast<uint64_t>(&set), SCENEJOBS_SCHEDULING_WORK_STEALING, 0};
  runPieces(entry, &job, &array, items, 32);
  std::printf("Transform sync: %d items, pieces of 32; item 9: position (%g, %g, %g), scale (%g, %g, %g)\n", items,
              positions[9].x, positions[9].y, positions[9].z, scales[9].x, scales[9].y, scales[9].z);
}

void drawBatch(scenejobs_job_entry entry) {
  std::vector<scenejobs_mat4> source(items, identity), basis(items, identity), instances(items), packed(items);
  std::vector<scenejobs_vec2> settings(items, scenejobs_vec2{100, 0.5f}), pairs(items);
  std::vector<scenejobs_vec4> vectors(items);
  std::vector<int32_t> groups(items), candidates(items), batchCount(1);
  std::vector<uint64_t> masks(items, 1);
  std::vector<float> weights(items, 1), tags(items);
  std::vector<scenejobs_sphere> spheres(items);
  std::vector<uint32_t> itemTags(items);
  std::vector<scenejobs_batch_range> batches((items + SCENEJOBS_DRAW_BATCH_SIZE - 1) / SCENEJOBS_DRAW_BATCH_SIZE);
  for (int32_t k = 0; k < items; ++k) {
    spheres[k] = {static_cast<float>(k % 200), 0, 0, 1};  // about half of them past their reach
    candidates[k] = k;
  }
  scenejobs_draw_batch_job_data job{};
  job.sourceMatrices = view(source);
  job.basisMatrices = view(basis);
  job.distanceSettings = view(settings);
  job.packedPairs = view(pairs);
  job.packedVectors = view(vectors);
  job.itemGroups = view(groups);
  job.itemMasks = view(masks);
  job.fadeWeights = view(weights);
  job.itemSpheres = view(spheres);
  job.itemTags = view(itemTags);
  job.acceptMask = 1;
  job.acceptGroups = 1;
  job.candidates = view(candidates);
  job.candidateCount = items;
  job.distanceLimit = 1000;
  job.instanceMatrices = view(instances);
  job.packedMatrices = view(packed);
  job.instanceTags = view(tags);
  job.batches = view(batches);
  job.batchCount = view(batchCount);
  // A single job: one call, here as one task of the arena.
  tbb::this_task_arena::isolate([&] { entry(&job, nullptr, nullptr, nullptr, 0); });
  std::printf("Draw batch: %d candidates, 1 call; %d batches, the last ending at instance %d\n", items, batchCount[0],
              batches[batchCount[0] - 1].end);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : SCENEJOBS_PATH;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  std::vector<tbb::global_control> limit;
  if (threads > 0) limit.emplace_back(tbb::global_control::max_allowed_parallelism, threads);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  // Load once, on one thread, before any job runs.
  auto load = reinterpret_cast<scenejobs_load_entry>(dlsym(library, SCENEJOBS_LOAD_EXPORT));
  scenejobs_job_entry entries[SCENEJOBS_JOB_COUNT];
#define LOOK_UP(job, id) entries[scenejobs_job_##job] = reinterpret_cast<scenejobs_job_entry>(dlsym(library, id));
  SCENEJOBS_JOB_LIST(LOOK_UP)
#undef LOOK_UP
  for (scenejobs_job_entry e : entries)
    if (load == nullptr || e == nullptr) {
      std::fprintf(stderr, "%s: not every export found\n", path);
      return 1;
    }
  load(resolve);

  boxDepth(entries[scenejobs_job_boxDepth]);
  coneDepth(entries[scenejobs_job_coneDepth]);
  transformSync(entries[scenejobs_job_transformSync]);
  drawBatch(entries[scenejobs_job_drawBatch]);
  return 0;
}
