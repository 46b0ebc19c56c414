/* The public header as a C host sees it: built as C99 and C11 with every warning an error, so
   the header's own layout checks run under a C compiler. It declares host functions of the
   header's types, names them to a resolver through the host function list, lays out a record
   with designated initialisers, and then loads the library named on its command line through
   the header's export names and entry types and runs the Box depth range job on that record. */
#define _POSIX_C_SOURCE 200809L /* dlopen */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "scenejobs/scenejobs.h"

/* No job of this test fails a check; a report ends the process. */
static void hostAbort(const char* exceptionType, const char* message) {
  fprintf(stderr, "%s: %s\n", exceptionType, message);
  exit(1);
}
static const int32_t* hostSortedToUser(uint64_t arrayHandle) { return (const int32_t*)(uintptr_t)arrayHandle; }
static const scenejobs_transform_access_record* hostSortedAccess(uint64_t arrayHandle) {
  return (const scenejobs_transform_access_record*)(uintptr_t)arrayHandle;
}
/* Hands out flat indices [0, 4) once: the whole Box depth range job of two boxes. */
static int rangesHandedOut = 0;
static uint32_t hostGetRange(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  (void)ranges, (void)jobIndex;
  if (rangesHandedOut++ > 0) return 0;
  *begin = 0;
  *end = 4;
  return 1;
}
static void hostPatch(void* patchContext, void* jobData, int32_t start, int32_t count) {
  (void)patchContext, (void)jobData, (void)start, (void)count;
}
static void hostPosition(const scenejobs_transform_access_record* t, scenejobs_vec3* out) { (void)t, (void)out; }
static void hostRotation(const scenejobs_transform_access_record* t, scenejobs_quat* out) { (void)t, (void)out; }
static void hostScale(const scenejobs_transform_access_record* t, scenejobs_vec3* out) { (void)t, (void)out; }
static void hostMatrix(const scenejobs_transform_access_record* t, scenejobs_mat4* out) { (void)t, (void)out; }
static void hostCheckRead(const scenejobs_atomic_safety_handle* handle) { (void)handle; }
static void hostCheckWrite(const scenejobs_atomic_safety_handle* handle) { (void)handle; }

/* Each function converts to its header type without a cast, so a wrong signature fails here. */
static const scenejobs_abort_fn abortFn = hostAbort;
static const scenejobs_get_sorted_to_user_index_fn sortedToUserFn = hostSortedToUser;
static const scenejobs_get_sorted_transform_access_fn sortedAccessFn = hostSortedAccess;
static const scenejobs_get_work_stealing_range_fn rangeFn = hostGetRange;
static const scenejobs_patch_buffer_min_max_ranges_fn patchFn = hostPatch;
static const scenejobs_get_position_fn positionFn = hostPosition;
static const scenejobs_get_rotation_fn rotationFn = hostRotation;
static const scenejobs_get_local_scale_fn scaleFn = hostScale;
static const scenejobs_get_local_to_world_matrix_fn matrixFn = hostMatrix;
static const scenejobs_check_read_fn checkReadFn = hostCheckRead;
static const scenejobs_check_write_fn checkWriteFn = hostCheckWrite;

#define NAME(name, type) name,
static const char* const hostNames[] = {SCENEJOBS_HOST_FUNCTION_LIST(NAME)};
#undef NAME

/* ISO C has no cast from a function pointer to void*, so the addresses are copied bytewise. */
static void* hostFunctions[SCENEJOBS_HOST_FUNCTION_COUNT];
#define KEEP(i, function) memcpy(&hostFunctions[i], &function, sizeof hostFunctions[i])
static void keepHostFunctions(void) {
  KEEP(0, abortFn), KEEP(1, sortedToUserFn), KEEP(2, sortedAccessFn), KEEP(3, rangeFn);
  KEEP(4, patchFn), KEEP(5, positionFn), KEEP(6, rotationFn), KEEP(7, scaleFn);
  KEEP(8, matrixFn), KEEP(9, checkReadFn), KEEP(10, checkWriteFn);
}
#undef KEEP

/* The resolver a host would pass to the load entry. */
static void* resolve(const char* name) {
  int i;
  for (i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i)
    if (strcmp(name, hostNames[i]) == 0) return hostFunctions[i];
  return NULL;
}

#define EXPORTS(job, id) SCENEJOBS_BINDER_EXPORT(id), SCENEJOBS_STATICS_EXPORT(id), SCENEJOBS_ENTRY_EXPORT(id),
static const char* const exportNames[] = {SCENEJOBS_LOAD_EXPORT, SCENEJOBS_JOB_LIST(EXPORTS)};
#undef EXPORTS

static int failures = 0;
static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

/* The Box depth range job's module identifier, from the job list. */
#define JOB(job, id) {#job, SCENEJOBS_ENTRY_EXPORT(id)},
static const struct { const char* job; const char* entry; } jobs[] = {SCENEJOBS_JOB_LIST(JOB)};
#undef JOB
static const char* boxDepthId(void) {
  size_t i;
  for (i = 0; i < sizeof jobs / sizeof jobs[0]; ++i)
    if (strcmp(jobs[i].job, "boxDepth") == 0) return jobs[i].entry;
  expect(0, "boxDepth in the job list");
  exit(1);
}

/* An export of the library as the header's entry type; ISO C converts no void* to a function
   pointer, so the address is copied bytewise. */
static void* exported(void* library, const char* name) {
  void* address = dlsym(library, name);
  expect(address != NULL, name);
  if (address == NULL) exit(1);
  return address;
}

/* Loads the library, initialises it with the resolver and runs the Box depth range job: two
   boxes under two views whose z rows are (0, 0, 1, 0) and (0, 0, 1, -5). */
static void runBoxDepthJob(const char* path, scenejobs_box_depth_job_data* record) {
  static const uint32_t versionWord = 0;
  scenejobs_load_entry load;
  scenejobs_job_entry job;
  scenejobs_job_range_table ranges;
  scenejobs_vec2 depths[4];
  void* address;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    exit(1);
  }
  address = exported(library, SCENEJOBS_LOAD_EXPORT);
  memcpy(&load, &address, sizeof load);
  address = exported(library, boxDepthId());
  memcpy(&job, &address, sizeof job);
  load(resolve);

  memset(&ranges, 0, sizeof ranges);
  memset(depths, 0, sizeof depths);
  record->boxes.safety.versionWord = &versionWord;
  record->depthRanges.buffer = depths;
  record->depthRanges.safety.versionWord = &versionWord;
  record->views.views[0].c2.z = 1.0f;
  record->views.views[1].c2.z = 1.0f;
  record->views.views[1].c3.z = -5.0f;
  ((scenejobs_box_record*)record->boxes.buffer)[0].centre.z = -10.0f;
  ((scenejobs_box_record*)record->boxes.buffer)[0].extents = (scenejobs_vec3){1.0f, 2.0f, 3.0f};
  ((scenejobs_box_record*)record->boxes.buffer)[1].centre.z = -4.0f;
  job(record, NULL, NULL, &ranges, 0);
  expect(depths[0].x == 7.0f && depths[0].y == 13.0f, "box 0 under view 0: (7, 13)");
  expect(depths[1].x == 4.0f && depths[1].y == 4.0f, "box 1 under view 0: (4, 4)");
  expect(depths[2].x == 12.0f && depths[2].y == 18.0f, "box 0 under view 1: (12, 18)");
  expect(depths[3].x == 9.0f && depths[3].y == 9.0f, "box 1 under view 1: (9, 9)");
  expect(rangesHandedOut == 2, "asked for ranges until none was left");
}

int main(int argc, char** argv) {
  static scenejobs_box_record boxes[2];
  scenejobs_box_depth_job_data record = {
      .boxes = {.buffer = boxes, .length = 2, .minIndex = 0, .maxIndex = 1},
      .depthRanges = {.length = 4, .minIndex = 0, .maxIndex = 3},
  };
  scenejobs_resolver resolver = resolve;
  int i, j;

  keepHostFunctions();
  expect(sizeof hostNames / sizeof hostNames[0] == SCENEJOBS_HOST_FUNCTION_COUNT, "eleven host function names");
  expect(sizeof exportNames / sizeof exportNames[0] == SCENEJOBS_EXPORT_COUNT, "thirteen export names");
  for (i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i) expect(resolver(hostNames[i]) != NULL, hostNames[i]);
  expect(resolver("GetPosition") == NULL, "only full names resolve");
  for (i = 0; i < SCENEJOBS_EXPORT_COUNT; ++i)
    for (j = i + 1; j < SCENEJOBS_EXPORT_COUNT; ++j) expect(strcmp(exportNames[i], exportNames[j]) != 0, exportNames[j]);
  expect((char*)&record.boxes.minIndex - (char*)&record == 0x8C, "boxes window at 0x8C");
  expect(record.depthRanges.maxIndex == 3 && record.views.views[1].c3.w == 0.0f, "designated initialisers");
  if (argc > 1) runBoxDepthJob(argv[1], &record);
  return failures == 0 ? 0 : 1;
}
