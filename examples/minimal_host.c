/* A complete, minimal host for scenejobs, in C99 with POSIX threads and dlopen: it loads the
 * library, answers the eleven host functions, runs every job on N worker threads (Draw batch
 * on one) and prints a line per job. Start here when integrating the library into an engine;
 * the places where an engine does more are marked "An engine".
 *
 * Usage: minimal_host [LIBRARY] [WORKERS]   (LIBRARY defaults to the one it was built against)
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <scenejobs/scenejobs.h>

#ifndef SCENEJOBS_PATH
#define SCENEJOBS_PATH "libscenejobs.so"
#endif

/* ---- Leaving a job: burst_abort jumps back to the worker's guarded call. ----
 * burst_abort receives no job context, so each worker keeps its jump target where the host
 * function can find it: in a per-thread slot. An engine raises its own exception instead; the
 * library has unwind data for every function. */

typedef struct guard {
  sigjmp_buf target;
  char exceptionType[64];
  char message[400];
} guard;

static pthread_key_t guardKey;

static void hostAbort(const char* exceptionType, const char* message) {
  guard* g = pthread_getspecific(guardKey);
  /* Both texts live on the library's stack, which the jump discards: copy them first. */
  snprintf(g->exceptionType, sizeof g->exceptionType, "%s", exceptionType);
  snprintf(g->message, sizeof g->message, "%s", message);
  siglongjmp(g->target, 1);
}

/* Calls one job entry; returns 0, or 1 when the job ended through burst_abort (the report is in
 * *g). The library calls burst_abort in the worker's own floating-point environment, so after
 * the jump there is nothing to set again. */
static int callJob(scenejobs_job_entry entry, guard* g, void* jobData, void* transformArray, void* ranges,
                   int32_t jobIndex) {
  pthread_setspecific(guardKey, g);
  if (sigsetjmp(g->target, 0) != 0) return 1;
  entry(jobData, transformArray, NULL, ranges, jobIndex);
  return 0;
}

/* ---- Ranges: one atomic counter per scheduling, in the range table's 16 host bytes. ---- */

typedef struct rangeState {
  int32_t next;  /* the first index not handed out yet */
  int32_t total; /* indices 0 to total - 1 */
  int32_t size;  /* indices per range */
  int32_t unused;
} rangeState;

static uint32_t hostGetWorkStealingRange(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  rangeState* state = (rangeState*)((scenejobs_job_range_table*)ranges)->hostState;
  (void)jobIndex;
  /* A GCC and clang builtin; C11's atomic_fetch_add does the same. */
  const int32_t first = __atomic_fetch_add(&state->next, state->size, __ATOMIC_RELAXED);
  if (first >= state->total) return 0;
  *begin = first;
  *end = first + state->size < state->total ? first + state->size : state->total;
  return 1;
}

/* The windows stay whole, so there is nothing to patch. An engine that narrows the windows to
 * each range writes minIndex and maxIndex into the arrays of jobData here, and then gives each
 * worker its own copy of the record. */
static void hostPatch(void* patchContext, void* jobData, int32_t start, int32_t count) {
  (void)patchContext, (void)jobData, (void)start, (void)count;
}

/* ---- Transforms: the transform set behind a scenejobs_transform_array_record. ---- */

typedef struct transform {
  scenejobs_vec3 position;
  scenejobs_quat rotation;
  scenejobs_vec3 localScale;
  scenejobs_mat4 localToWorld;
} transform;

typedef struct transformSet {
  int32_t* sortedToUser;                     /* user index of each sorted position */
  scenejobs_transform_access_record* access; /* per sorted position; index names the transform */
  transform* transforms;
} transformSet;

static const int32_t* hostSortedToUser(uint64_t arrayHandle) {
  return ((transformSet*)(uintptr_t)arrayHandle)->sortedToUser;
}
static const scenejobs_transform_access_record* hostSortedAccess(uint64_t arrayHandle) {
  return ((transformSet*)(uintptr_t)arrayHandle)->access;
}
/* The access record's hierarchy is the set's address, and its index the transform's. */
static const transform* transformOf(const scenejobs_transform_access_record* record) {
  return &((transformSet*)(uintptr_t)record->hierarchy)->transforms[record->index];
}
static void hostGetPosition(const scenejobs_transform_access_record* t, scenejobs_vec3* out) {
  *out = transformOf(t)->position;
}
static void hostGetRotation(const scenejobs_transform_access_record* t, scenejobs_quat* out) {
  *out = transformOf(t)->rotation;
}
static void hostGetLocalScale(const scenejobs_transform_access_record* t, scenejobs_vec3* out) {
  *out = transformOf(t)->localScale;
}
static void hostGetLocalToWorld(const scenejobs_transform_access_record* t, scenejobs_mat4* out) {
  *out = transformOf(t)->localToWorld;
}

/* ---- Safety checks. ----
 * The library calls these only when an array's issued version differs from its live version
 * word under the masks. This host never changes a version word while a job runs, so they are
 * not called; an engine raises its error here when an access is not allowed. */
static void hostCheckRead(const scenejobs_atomic_safety_handle* handle) { (void)handle; }
static void hostCheckWrite(const scenejobs_atomic_safety_handle* handle) { (void)handle; }

/* ---- The resolver: every host function by the name the library asks for. ---- */

static void* resolve(const char* name) {
  static const struct {
    const char* name;
    void* function;
  } functions[] = {
      {SCENEJOBS_HOST_ABORT, (void*)(scenejobs_abort_fn)hostAbort},
      {SCENEJOBS_HOST_GET_SORTED_TO_USER_INDEX, (void*)(scenejobs_get_sorted_to_user_index_fn)hostSortedToUser},
      {SCENEJOBS_HOST_GET_SORTED_TRANSFORM_ACCESS, (void*)(scenejobs_get_sorted_transform_access_fn)hostSortedAccess},
      {SCENEJOBS_HOST_GET_WORK_STEALING_RANGE, (void*)(scenejobs_get_work_stealing_range_fn)hostGetWorkStealingRange},
      {SCENEJOBS_HOST_PATCH_BUFFER_MIN_MAX_RANGES, (void*)(scenejobs_patch_buffer_min_max_ranges_fn)hostPatch},
      {SCENEJOBS_HOST_GET_POSITION, (void*)(scenejobs_get_position_fn)hostGetPosition},
      {SCENEJOBS_HOST_GET_ROTATION, (void*)(scenejobs_get_rotation_fn)hostGetRotation},
      {SCENEJOBS_HOST_GET_LOCAL_SCALE, (void*)(scenejobs_get_local_scale_fn)hostGetLocalScale},
      {SCENEJOBS_HOST_GET_LOCAL_TO_WORLD_MATRIX, (void*)(scenejobs_get_local_to_world_matrix_fn)hostGetLocalToWorld},
      {SCENEJOBS_HOST_CHECK_READ, (void*)(scenejobs_check_read_fn)hostCheckRead},
      {SCENEJOBS_HOST_CHECK_WRITE, (void*)(scenejobs_check_write_fn)hostCheckWrite},
  };
  for (size_t i = 0; i < sizeof functions / sizeof functions[0]; ++i)
    if (strcmp(name, functions[i].name) == 0) return functions[i].function;
  fprintf(stderr, "the library asked for an unknown host function: %s\n", name);
  return NULL;
}

/* ---- Arrays: a view of a host buffer with the whole window and a version that matches. ---- */

static const uint32_t versionWord = 0; /* one live version word for every array: never changed */

static scenejobs_job_array view(void* buffer, int32_t length) {
  scenejobs_job_array a;
  memset(&a, 0, sizeof a);
  a.buffer = buffer;
  a.length = length;
  a.minIndex = 0;
  a.maxIndex = length - 1;
  a.safety.versionWord = &versionWord;
  a.safety.version = 0;
  return a;
}

/* ---- Running a parallel job on N threads: one entry call per worker, each its jobIndex. ---- */

typedef struct worker {
  scenejobs_job_entry entry;
  void* jobData;
  void* transformArray;
  scenejobs_job_range_table* ranges;
  int32_t jobIndex;
  int failed;
  guard report;
} worker;

static void* runWorker(void* p) {
  worker* w = p;
  w->failed = callJob(w->entry, &w->report, w->jobData, w->transformArray, w->ranges, w->jobIndex);
  return NULL;
}

/* Runs indices 0 to total - 1 in ranges of rangeSize; returns the first worker's report, if any. */
static const guard* runParallel(scenejobs_job_entry entry, void* jobData, void* transformArray, int32_t total,
                                int32_t rangeSize, int workers) {
  static worker pool[64];
  pthread_t threads[64];
  scenejobs_job_range_table ranges;
  memset(&ranges, 0, sizeof ranges);
  rangeState state = {0, total, rangeSize, 0};
  memcpy(ranges.hostState, &state, sizeof state);
  for (int i = 0; i < workers; ++i) {
    memset(&pool[i], 0, sizeof pool[i]);
    pool[i].entry = entry;
    pool[i].jobData = jobData;
    pool[i].transformArray = transformArray;
    pool[i].ranges = &ranges;
    pool[i].jobIndex = i;
    pthread_create(&threads[i], NULL, runWorker, &pool[i]);
  }
  const guard* failure = NULL;
  for (int i = 0; i < workers; ++i) {
    pthread_join(threads[i], NULL);
    if (pool[i].failed && failure == NULL) failure = &pool[i].report;
  }
  return failure;
}

static void printReport(const char* job, const guard* failure) {
  if (failure != NULL) printf("%s: ended by %s: %s\n", job, failure->exceptionType, failure->message);
}

/* ---- The four jobs. ---- */

enum { items = 1000 };

static const scenejobs_mat4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

static void boxDepth(scenejobs_job_entry entry, int workers) {
  static scenejobs_box_record boxes[items];
  static scenejobs_vec2 depths[2 * items];
  for (int k = 0; k < items; ++k) {
    boxes[k].centre = (scenejobs_vec3){0, 0, -10.0f - (float)k};
    boxes[k].extents = (scenejobs_vec3){1, 2, 3};
  }
  scenejobs_box_depth_job_data job;
  memset(&job, 0, sizeof job);
  job.views.views[0] = identity;
  job.views.views[1] = identity;
  job.views.views[1].c3.z = -5; /* view 1 sits 5 units behind view 0 */
  job.boxes = view(boxes, items);
  job.depthRanges = view(depths, 2 * items);
  printReport("Box depth range", runParallel(entry, &job, NULL, 2 * items, 64, workers));
  printf("Box depth range: %d boxes, 2 views, %d workers; box 0: (%g, %g) in view 0, (%g, %g) in view 1\n", items,
         workers, depths[0].x, depths[0].y, depths[items].x, depths[items].y);

  /* A window one element short: the last index is reported, and the job ends there. */
  job.depthRanges.maxIndex = 2 * items - 2;
  printReport("Box depth range", runParallel(entry, &job, NULL, 2 * items, 64, workers));
}

static void coneDepth(scenejobs_job_entry entry, int workers) {
  static scenejobs_volume_record volumes[items];
  static scenejobs_vec2 depths[2 * items];
  for (int k = 0; k < items; ++k) {
    memset(&volumes[k], 0, sizeof volumes[k]);
    volumes[k].kind = k % 2 == 0 ? SCENEJOBS_VOLUME_SPHERE : SCENEJOBS_VOLUME_CONE;
    volumes[k].transform = identity;
    volumes[k].transform.c2 = (scenejobs_vec4){1, 0, 0, 0}; /* the cone's axis, across the view */
    volumes[k].transform.c3 = (scenejobs_vec4){0, 0, -10, 1};
    volumes[k].range = 5;
    volumes[k].angle = 60;
  }
  scenejobs_cone_depth_job_data job;
  memset(&job, 0, sizeof job);
  job.views.views[0] = identity;
  job.views.views[1] = identity;
  job.volumes = view(volumes, items);
  job.depthRanges = view(depths, 2 * items);
  printReport("Cone depth range", runParallel(entry, &job, NULL, 2 * items, 64, workers));
  printf("Cone depth range: %d volumes, 2 views, %d workers; sphere: (%g, %g), cone: (%g, %g)\n", items, workers,
         depths[0].x, depths[0].y, depths[1].x, depths[1].y);
}

static void transformSync(scenejobs_job_entry entry, int workers) {
  static int32_t sortedToUser[items];
  static scenejobs_transform_access_record access[items];
  static transform transforms[items];
  static scenejobs_vec3 positions[items], scales[items];
  static scenejobs_quat rotations[items];
  static uint8_t dirtyFlags[items];
  static int32_t matrixModes[items];
  static scenejobs_mat4 boxLocal[items], boxWorld[items], swapped[items];
  static scenejobs_sphere spheres[items];
  transformSet set = {sortedToUser, access, transforms};
  for (int k = 0; k < items; ++k) {
    sortedToUser[k] = k;
    access[k] = (scenejobs_transform_access_record){(uint64_t)(uintptr_t)&set, k, 0, {0, 0, 0}};
    transforms[k] = (transform){{(float)k, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, identity};
    positions[k] = (scenejobs_vec3){0, 0, 0}; /* caches that differ: every item moved */
    rotations[k] = (scenejobs_quat){0, 0, 0, 1};
    scales[k] = (scenejobs_vec3){1, 1, 1};
    boxLocal[k] = identity;
  }
  scenejobs_transform_sync_job_data job;
  memset(&job, 0, sizeof job);
  job.positions = view(positions, items);
  job.rotations = view(rotations, items);
  job.scales = view(scales, items);
  job.dirtyFlags = view(dirtyFlags, items);
  job.matrixModes = view(matrixModes, items);
  job.boxLocalMatrices = view(boxLocal, items);
  job.boxWorldMatrices = view(boxWorld, items);
  job.swappedMatrices = view(swapped, items);
  job.boxSpheres = view(spheres, items);
  job.changeThreshold = 1e-6f;
  scenejobs_transform_array_record array = {(uint64_t)(uintptr_t)&set, SCENEJOBS_SCHEDULING_WORK_STEALING, 0};
  printReport("Transform sync", runParallel(entry, &job, &array, items, 16, workers));
  printf("Transform sync: %d items, %d workers; item 7: position (%g, %g, %g), sphere (%g, %g, %g) radius %g\n", items,
         workers, positions[7].x, positions[7].y, positions[7].z, spheres[7].x, spheres[7].y, spheres[7].z,
         spheres[7].radius);
}

static void drawBatch(scenejobs_job_entry entry) {
  static scenejobs_mat4 source[items], basis[items], instances[items], packed[items];
  static scenejobs_vec2 settings[items], pairs[items];
  static scenejobs_vec4 vectors[items];
  static int32_t groups[items], candidates[items], batchCount[1];
  static uint64_t masks[items];
  static float weights[items], tags[items];
  static scenejobs_sphere spheres[items];
  static uint32_t itemTags[items];
  static scenejobs_batch_range batches[(items + SCENEJOBS_DRAW_BATCH_SIZE - 1) / SCENEJOBS_DRAW_BATCH_SIZE];
  for (int k = 0; k < items; ++k) {
    source[k] = basis[k] = identity;
    settings[k] = (scenejobs_vec2){50, 0.5f}; /* draw distance 50, fade from half the reach */
    masks[k] = 1;
    weights[k] = 1;
    spheres[k] = (scenejobs_sphere){0, 0, (float)k / 10.0f, 1};
    itemTags[k] = (uint32_t)k;
    candidates[k] = k;
  }
  scenejobs_draw_batch_job_data job;
  memset(&job, 0, sizeof job);
  job.sourceMatrices = view(source, items);
  job.basisMatrices = view(basis, items);
  job.distanceSettings = view(settings, items);
  job.packedPairs = view(pairs, items);
  job.packedVectors = view(vectors, items);
  job.itemGroups = view(groups, items);
  job.itemMasks = view(masks, items);
  job.fadeWeights = view(weights, items);
  job.itemSpheres = view(spheres, items);
  job.itemTags = view(itemTags, items);
  job.acceptMask = 1;
  job.acceptGroups = 1; /* group 0 */
  job.candidates = view(candidates, items);
  job.candidateCount = items;
  job.distanceLimit = 1000;
  job.instanceMatrices = view(instances, items);
  job.packedMatrices = view(packed, items);
  job.instanceTags = view(tags, items);
  job.batches = view(batches, sizeof batches / sizeof batches[0]);
  job.batchCount = view(batchCount, 1);
  guard report;
  if (callJob(entry, &report, &job, NULL, NULL, 0)) printReport("Draw batch", &report);
  const scenejobs_batch_range last = batches[batchCount[0] - 1];
  printf("Draw batch: %d candidates, 1 worker; %d batches, the last (%d, %d); fade of instance 400: %g\n", items,
         batchCount[0], last.start, last.end, packed[400].c3.x);
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : SCENEJOBS_PATH;
  const int workers = argc > 2 ? atoi(argv[2]) : 4;
  if (workers < 1 || workers > 64) {
    fprintf(stderr, "workers: 1 to 64\n");
    return 2;
  }
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  pthread_key_create(&guardKey, NULL);

  /* Load once, on one thread, before any job runs. */
  scenejobs_load_entry load = (scenejobs_load_entry)dlsym(library, SCENEJOBS_LOAD_EXPORT);
  scenejobs_job_entry entries[SCENEJOBS_JOB_COUNT];
  int found = load != NULL;
#define LOOK_UP(job, id)                                                             \
  entries[scenejobs_job_##job] = (scenejobs_job_entry)dlsym(library, SCENEJOBS_ENTRY_EXPORT(id)); \
  found += entries[scenejobs_job_##job] != NULL;
  SCENEJOBS_JOB_LIST(LOOK_UP)
#undef LOOK_UP
  if (found != 1 + SCENEJOBS_JOB_COUNT) {
    fprintf(stderr, "%s: not every export found\n", path);
    return 1;
  }
  load(resolve);

  boxDepth(entries[scenejobs_job_boxDepth], workers);
  coneDepth(entries[scenejobs_job_coneDepth], workers);
  transformSync(entries[scenejobs_job_transformSync], workers);
  drawBatch(entries[scenejobs_job_drawBatch]);
  return 0;
}
