/* scenejobs: the host side of the library's interface, for C99 and C++.

   The library is loaded as a shared library (a DLL on Windows ARM64, a .so on Linux) and
   reached only through its thirteen exported names; nothing here is linked against. The host
   looks the exports up by name, calls the load entry once with its resolver, and then calls
   a job's entry for every scheduling of that job, handing it the job's record.

   Threading rules:
   - Load before any job runs, on one thread, with no job running. Loading writes the library's
     only global state (the table of host functions and one constant); jobs only read it.
   - A parallel job's entry (Transform sync, Box and Cone depth range) may run on several
     worker threads at once, one call per worker or one per piece of a task scheduler. jobIndex
     is handed to GetWorkStealingRange unchanged and may serve several calls; only Transform
     sync's fixed-range mode reads with it, the call's pair in workerRanges (0 <= jobIndex <
     the number of pairs). The host hands each index of a scheduling to one call only; each
     index writes only its own elements.
   - The Draw batch entry is called once per scheduling and runs on the calling thread.
   - The library takes no lock, uses no atomic operation and keeps no state between calls;
     every host function it calls may be called from any worker thread at the same time.

   Layouts are for 64-bit targets; every offset and size below is checked at compile time. */
#ifndef SCENEJOBS_SCENEJOBS_H
#define SCENEJOBS_SCENEJOBS_H

#include <stddef.h>
#include <stdint.h>

#include "job_list.h"

/* A compile-time check, in any language mode: C99 has no _Static_assert, so there a failed
   condition declares an array of negative size. */
#if defined(__cplusplus)
#define SCENEJOBS_STATIC_ASSERT(condition, what) static_assert(condition, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SCENEJOBS_STATIC_ASSERT(condition, what) _Static_assert(condition, what)
#else
#define SCENEJOBS_STATIC_ASSERT(condition, what) extern char scenejobs_layout_check[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

SCENEJOBS_STATIC_ASSERT(sizeof(void*) == 8, "the library exists for 64-bit targets only");

/* ---- Jobs and export names ------------------------------------------------------------- */

/* The jobs in load order: scenejobs_job_transformSync, scenejobs_job_boxDepth,
   scenejobs_job_drawBatch, scenejobs_job_coneDepth. */
#define SCENEJOBS_JOB_ENUMERATOR(job, id) scenejobs_job_##job,
enum scenejobs_job { SCENEJOBS_JOB_LIST(SCENEJOBS_JOB_ENUMERATOR) SCENEJOBS_JOB_COUNT };
#undef SCENEJOBS_JOB_ENUMERATOR

/* The thirteen exports. id is a module identifier from SCENEJOBS_JOB_LIST, for example
     #define LOOK_UP(job, id) entries[scenejobs_job_##job] = find(SCENEJOBS_ENTRY_EXPORT(id));
     SCENEJOBS_JOB_LIST(LOOK_UP)                                                              */
#define SCENEJOBS_LOAD_EXPORT "burst.initialize"                          /* scenejobs_load_entry */
#define SCENEJOBS_BINDER_EXPORT(id) "burst.initialize.externals." id      /* scenejobs_binder */
#define SCENEJOBS_STATICS_EXPORT(id) "burst.initialize.statics." id       /* scenejobs_statics_initializer */
#define SCENEJOBS_ENTRY_EXPORT(id) id                                     /* scenejobs_job_entry */
#define SCENEJOBS_EXPORT_COUNT (1 + 3 * SCENEJOBS_JOB_COUNT)

/* Returns the address of the host function with this name (the names are below, as
   NUL-terminated 8-bit text). The library calls the answers later from worker threads, so
   answer all eleven names: a null answer is kept as a stub that ends the process at its
   first call. */
typedef void* (*scenejobs_resolver)(const char* name);

/* The load entry. Runs the four binders, then the four statics initialisers, in load order:
   44 resolver calls in all. Call it once before any job entry; calling it again binds the
   same table again. */
typedef void (*scenejobs_load_entry)(scenejobs_resolver resolver);

/* A binder: asks the resolver for the eleven host functions in table order (below) and stores
   each answer at once. Every binder fills the whole table. */
typedef void (*scenejobs_binder)(scenejobs_resolver resolver);

/* A statics initialiser: sets the library's one constant, the rotation used by Transform sync. */
typedef void (*scenejobs_statics_initializer)(void);

/* A job entry; all four take the same five parameters and return nothing.
   jobData         the job's record (scenejobs_transform_sync_job_data, ...); the host's memory,
                   read by the library; windows in it may be patched by the host during the call
   transformArray  a scenejobs_transform_array_record for Transform sync; ignored by the others
   patchContext    opaque; handed back to PatchBufferMinMaxRanges unchanged
   ranges          the scheduling's scenejobs_job_range_table (the parallel jobs only)
   jobIndex        this call's worker or piece index; selects its range state
   The entry returns when the call's share of the work is done, or never, when a failure ended
   it through the abort function. The job runs in the library's floating-point environment
   (round to nearest, no flushing, NaNs propagated, no exception trapping). Only two host
   functions may leave a job without returning: the abort function, and a safety check that
   refuses. Both are called in the worker's own environment, so the worker has its own again
   whether the job returns or is left through one of them. Every other host function is called
   in the library's environment and must return, with the control register (MXCSR, FPCR) as it
   found it. Status flags are never cleared or restored: after a job the worker has the flags
   it had and those the job's arithmetic raised. */
typedef void (*scenejobs_job_entry)(void* jobData, void* transformArray, void* patchContext, void* ranges,
                                    int32_t jobIndex);

/* ---- Vector types: packed 32-bit IEEE floats ---------------------------------------------- */

typedef struct scenejobs_vec2 { float x, y; } scenejobs_vec2;
typedef struct scenejobs_vec3 { float x, y, z; } scenejobs_vec3;
typedef struct scenejobs_vec4 { float x, y, z, w; } scenejobs_vec4;
/* Rotation part x, y, z; scalar part w. */
typedef struct scenejobs_quat { float x, y, z, w; } scenejobs_quat;
/* Column-major: a point p maps to c0*p.x + c1*p.y + c2*p.z + c3. */
typedef struct scenejobs_mat4 { scenejobs_vec4 c0, c1, c2, c3; } scenejobs_mat4;
/* A bounding sphere: centre x, y, z, then the radius. */
typedef struct scenejobs_sphere { float x, y, z, radius; } scenejobs_sphere;

SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_vec2) == 8, "vec2 size");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_vec3) == 12, "vec3 size");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_vec4) == 16, "vec4 size");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_quat) == 16, "quat size");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_mat4) == 64, "mat4 size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_mat4, c1) == 16, "mat4 c1 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_mat4, c2) == 32, "mat4 c2 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_mat4, c3) == 48, "mat4 c3 offset");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_sphere) == 16, "sphere size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_sphere, radius) == 12, "sphere radius offset");

/* ---- Host-side records ------------------------------------------------------------------- */

/* The host's access guard for one array. The library hands the safety checks a copy of it
   made on its own stack, never a pointer into the job record. */
typedef struct scenejobs_atomic_safety_handle {
  const uint32_t* versionWord; /* the host's live 32-bit version word for the array */
  uint32_t version;            /* the version this view was issued with */
  uint32_t handleTag;          /* the host's value, handed back unchanged */
} scenejobs_atomic_safety_handle;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_atomic_safety_handle) == 16, "safety handle size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_atomic_safety_handle, versionWord) == 0, "versionWord offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_atomic_safety_handle, version) == 8, "version offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_atomic_safety_handle, handleTag) == 12, "handleTag offset");

/* When the safety checks call the host: the read check calls CheckRead only when version
   differs from (*versionWord & SCENEJOBS_READ_VERSION_MASK), the write check calls CheckWrite
   only when it differs from (*versionWord & SCENEJOBS_WRITE_VERSION_MASK). Bit 0 of the word
   counts for reading only, bit 1 for writing only, bit 2 for neither. */
#define SCENEJOBS_READ_VERSION_MASK 0xFFFFFFF9u
#define SCENEJOBS_WRITE_VERSION_MASK 0xFFFFFFFAu

/* The view of one host-owned array inside a job record. The library never writes it.
   Element k lies at buffer + k * (element size), k sign-extended to 64 bits. An access to
   element k passes when minIndex <= k <= maxIndex; the bounds are re-read at every access,
   so a window patched by PatchBufferMinMaxRanges takes effect at the next one. */
typedef struct scenejobs_job_array {
  void* buffer;           /* element 0; no alignment is required */
  int32_t length;         /* number of elements; named in failure messages */
  int32_t minIndex;       /* least index the job may touch now */
  int32_t maxIndex;       /* greatest index the job may touch now, included */
  uint32_t hostReserved0; /* the host's; never read */
  scenejobs_atomic_safety_handle safety;
  uint64_t hostReserved1; /* the host's; never read */
} scenejobs_job_array;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_job_array) == 48, "job array size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, buffer) == 0, "buffer offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, length) == 8, "length offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, minIndex) == 12, "minIndex offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, maxIndex) == 16, "maxIndex offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, hostReserved0) == 20, "hostReserved0 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, safety) == 24, "safety offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_array, hostReserved1) == 40, "hostReserved1 offset");

/* Names one transform to the four transform getters. The host provides an array of them in
   sorted order; the library copies the element, sets the copy's stealingFlag and passes the
   getters a pointer to that copy. */
typedef struct scenejobs_transform_access_record {
  uint64_t hierarchy;   /* the host's reference; zero means the record is not valid */
  int32_t index;        /* the host's, copied unchanged */
  uint8_t stealingFlag; /* in the copy: 1 in the work-stealing mode, 0 in the fixed-range mode */
  uint8_t hostBytes[3]; /* the host's, copied unchanged */
} scenejobs_transform_access_record;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_transform_access_record) == 16, "transform access size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_access_record, hierarchy) == 0, "hierarchy offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_access_record, index) == 8, "index offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_access_record, stealingFlag) == 12, "stealingFlag offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_access_record, hostBytes) == 13, "hostBytes offset");

/* Behind the transformArray parameter of Transform sync; the library reads its first 12 bytes. */
#define SCENEJOBS_SCHEDULING_WORK_STEALING 1 /* any other schedulingMode is the fixed-range mode */
typedef struct scenejobs_transform_array_record {
  uint64_t arrayHandle;   /* the host's transform set, passed to the two TransformAccessArray functions */
  int32_t schedulingMode; /* SCENEJOBS_SCHEDULING_WORK_STEALING: ranges from GetWorkStealingRange;
                             otherwise the call's pair in workerRanges */
  int32_t hostReserved;   /* never read */
} scenejobs_transform_array_record;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_transform_array_record) == 16, "transform array size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_array_record, arrayHandle) == 0, "arrayHandle offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_array_record, schedulingMode) == 8, "schedulingMode offset");

/* Behind the ranges parameter. */
typedef struct scenejobs_job_range_table {
  uint8_t hostState[16];       /* the host's own; read only by its GetWorkStealingRange */
  const int32_t* workerRanges; /* fixed-range mode of Transform sync: (begin, end) of sorted
                                  positions for jobIndex j at workerRanges[2j], [2j + 1] */
} scenejobs_job_range_table;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_job_range_table) == 24, "range table size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_job_range_table, workerRanges) == 16, "workerRanges offset");

/* ---- The eleven host functions, in binding order ------------------------------------------- */

/* The names handed to the resolver. */
#define SCENEJOBS_HOST_ABORT "burst_abort"
#define SCENEJOBS_HOST_GET_SORTED_TO_USER_INDEX "UnityEngine.Jobs.TransformAccessArray::GetSortedToUserIndex"
#define SCENEJOBS_HOST_GET_SORTED_TRANSFORM_ACCESS "UnityEngine.Jobs.TransformAccessArray::GetSortedTransformAccess"
#define SCENEJOBS_HOST_GET_WORK_STEALING_RANGE "Unity.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"
#define SCENEJOBS_HOST_PATCH_BUFFER_MIN_MAX_RANGES "Unity.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"
#define SCENEJOBS_HOST_GET_POSITION "UnityEngine.Jobs.TransformAccess::GetPosition"
#define SCENEJOBS_HOST_GET_ROTATION "UnityEngine.Jobs.TransformAccess::GetRotation"
#define SCENEJOBS_HOST_GET_LOCAL_SCALE "UnityEngine.Jobs.TransformAccess::GetLocalScale"
#define SCENEJOBS_HOST_GET_LOCAL_TO_WORLD_MATRIX "UnityEngine.Jobs.TransformAccess::GetLocalToWorldMatrix"
#define SCENEJOBS_HOST_CHECK_READ \
  "Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"
#define SCENEJOBS_HOST_CHECK_WRITE \
  "Unity.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"
#define SCENEJOBS_HOST_FUNCTION_COUNT 11

/* Ends the job with the host's exception: exceptionType and message are NUL-terminated 8-bit
   text (the message may be empty) that live only until the call returns. It must not return:
   it unwinds or jumps out of the library's frames (the library's code has unwind data for
   that). A return ends the process: the fail-fast on Windows ARM64, a trap elsewhere. */
typedef void (*scenejobs_abort_fn)(const char* exceptionType, const char* message);

/* The sorted-to-user index map of a transform set: element k is the index under which the
   job's arrays keep the transform at sorted position k. Called once per Transform sync entry
   call; the result is not tested for null. */
typedef const int32_t* (*scenejobs_get_sorted_to_user_index_fn)(uint64_t arrayHandle);

/* The set's transform access records in sorted order (16-byte stride); called once per
   Transform sync entry call, right after the index map; not tested for null. */
typedef const scenejobs_transform_access_record* (*scenejobs_get_sorted_transform_access_fn)(
    uint64_t arrayHandle);

/* The next range [*begin, *end) of indices for this call. Returns true (only the low 8 bits of
   the result are read) with the range stored, or false when no work is left. The library sets
   *begin and *end to 0 before its first call in an entry call. ranges is the entry's. */
typedef uint32_t (*scenejobs_get_work_stealing_range_fn)(void* ranges, int32_t jobIndex, int32_t* begin,
                                                         int32_t* end);

/* Called before the job touches a range: the depth jobs once per range received, with
   count = end - begin (also 0 or negative); Transform sync once per element, with the user
   index and count 1. The host may narrow the windows (minIndex, maxIndex) of the record's
   arrays here; jobData is the record pointer the entry received. */
typedef void (*scenejobs_patch_buffer_min_max_ranges_fn)(void* patchContext, void* jobData, int32_t start,
                                                         int32_t count);

/* The four transform getters write their whole out area (zero-filled by the library first).
   transform is the library's copy, never with a zero hierarchy. */
typedef void (*scenejobs_get_position_fn)(const scenejobs_transform_access_record* transform,
                                          scenejobs_vec3* out);
typedef void (*scenejobs_get_rotation_fn)(const scenejobs_transform_access_record* transform,
                                          scenejobs_quat* out);
typedef void (*scenejobs_get_local_scale_fn)(const scenejobs_transform_access_record* transform,
                                             scenejobs_vec3* out);
typedef void (*scenejobs_get_local_to_world_matrix_fn)(const scenejobs_transform_access_record* transform,
                                                       scenejobs_mat4* out);

/* The safety checks, called only when the masked versions differ (see the masks above), with
   a copy of the array's handle. They return only when the access is allowed; otherwise they
   raise the host's error and do not return. The library accesses the element right after. */
typedef void (*scenejobs_check_read_fn)(const scenejobs_atomic_safety_handle* handle);
typedef void (*scenejobs_check_write_fn)(const scenejobs_atomic_safety_handle* handle);

/* X(name, functionType) for each host function, in binding order. */
#define SCENEJOBS_HOST_FUNCTION_LIST(X)                                                  \
  X(SCENEJOBS_HOST_ABORT, scenejobs_abort_fn)                                            \
  X(SCENEJOBS_HOST_GET_SORTED_TO_USER_INDEX, scenejobs_get_sorted_to_user_index_fn)      \
  X(SCENEJOBS_HOST_GET_SORTED_TRANSFORM_ACCESS, scenejobs_get_sorted_transform_access_fn) \
  X(SCENEJOBS_HOST_GET_WORK_STEALING_RANGE, scenejobs_get_work_stealing_range_fn)        \
  X(SCENEJOBS_HOST_PATCH_BUFFER_MIN_MAX_RANGES, scenejobs_patch_buffer_min_max_ranges_fn) \
  X(SCENEJOBS_HOST_GET_POSITION, scenejobs_get_position_fn)                              \
  X(SCENEJOBS_HOST_GET_ROTATION, scenejobs_get_rotation_fn)                              \
  X(SCENEJOBS_HOST_GET_LOCAL_SCALE, scenejobs_get_local_scale_fn)                        \
  X(SCENEJOBS_HOST_GET_LOCAL_TO_WORLD_MATRIX, scenejobs_get_local_to_world_matrix_fn)    \
  X(SCENEJOBS_HOST_CHECK_READ, scenejobs_check_read_fn)                                  \
  X(SCENEJOBS_HOST_CHECK_WRITE, scenejobs_check_write_fn)

/* The exception types handed to the abort function. */
#define SCENEJOBS_INDEX_OUT_OF_RANGE_EXCEPTION "System.IndexOutOfRangeException"
#define SCENEJOBS_NULL_REFERENCE_EXCEPTION "System.NullReferenceException"
#define SCENEJOBS_ARGUMENT_NULL_EXCEPTION "System.ArgumentNullException"

/* ---- Job records: laid out by the host, read by the library ---------------------------- */

/* The two world-to-view matrices of the depth range jobs; view 0 first. */
typedef struct scenejobs_view_pair {
  scenejobs_mat4 views[2];
} scenejobs_view_pair;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_view_pair) == 128, "view pair size");

/* Transform sync (entry per worker, transform parallel-for). Every array is indexed by the
   item's user index. The library reads 436 bytes: the record may end after changeThreshold. */
typedef struct scenejobs_transform_sync_job_data {
  scenejobs_job_array positions;        /* scenejobs_vec3: last accepted position; read, written */
  scenejobs_job_array rotations;        /* scenejobs_quat: last accepted rotation; read, written */
  scenejobs_job_array scales;           /* scenejobs_vec3: last accepted local scale; read, written */
  scenejobs_job_array dirtyFlags;       /* uint8_t: bit 0 forces a rebuild; set to 0 by every rebuild */
  scenejobs_job_array matrixModes;      /* int32_t: 1 takes the host's local-to-world matrix; any
                                           other value builds it from rotation and position */
  scenejobs_job_array boxLocalMatrices; /* scenejobs_mat4: places the unit box in the item's space; read */
  scenejobs_job_array boxWorldMatrices; /* scenejobs_mat4: item matrix times box matrix; written */
  scenejobs_job_array swappedMatrices;  /* scenejobs_mat4: item matrix, columns 1 and 2 exchanged; written */
  scenejobs_job_array boxSpheres;       /* scenejobs_sphere around the world box; written */
  float changeThreshold;                /* a squared distance: larger squared differences are changes */
} scenejobs_transform_sync_job_data;
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, positions) == 0x000, "positions offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, rotations) == 0x030, "rotations offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, scales) == 0x060, "scales offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, dirtyFlags) == 0x090, "dirtyFlags offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, matrixModes) == 0x0C0, "matrixModes offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, boxLocalMatrices) == 0x0F0,
                        "boxLocalMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, boxWorldMatrices) == 0x120,
                        "boxWorldMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, swappedMatrices) == 0x150,
                        "swappedMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, boxSpheres) == 0x180, "boxSpheres offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_transform_sync_job_data, changeThreshold) == 0x1B0,
                        "changeThreshold offset");
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_transform_sync_job_data) == 440, "transform sync record size");

/* An element of the Box depth range job's boxes array. */
typedef struct scenejobs_box_record {
  scenejobs_vec3 centre;  /* world space */
  scenejobs_vec3 extents; /* half sizes along x, y and z */
  uint8_t hostBytes[112]; /* the host's; never read */
} scenejobs_box_record;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_box_record) == 136, "box record size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_box_record, extents) == 12, "extents offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_box_record, hostBytes) == 24, "box hostBytes offset");

/* Box depth range (entry per worker, work-stealing parallel-for over 2N flat indices): flat
   index i is view i / N, box i - view * N, for N = boxes.length. The boxes window must hold
   every box that a range maps to; the depthRanges window may be narrowed to the range. */
typedef struct scenejobs_box_depth_job_data {
  scenejobs_view_pair views;       /* world-to-view matrices; only their z rows are read */
  scenejobs_job_array boxes;       /* scenejobs_box_record; read */
  scenejobs_job_array depthRanges; /* scenejobs_vec2 (least, greatest depth) per flat index; written */
} scenejobs_box_depth_job_data;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_box_depth_job_data) == 224, "box depth record size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_box_depth_job_data, views) == 0x00, "box views offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_box_depth_job_data, boxes) == 0x80, "boxes offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_box_depth_job_data, depthRanges) == 0xB0, "box depthRanges offset");

/* Values of scenejobs_volume_record.kind; every other value is no volume. */
#define SCENEJOBS_VOLUME_CONE 0
#define SCENEJOBS_VOLUME_SPHERE 2

/* An element of the Cone depth range job's volumes array: 116 bytes, so consecutive records
   are only 4-byte aligned. */
typedef struct scenejobs_volume_record {
  int32_t kind;              /* SCENEJOBS_VOLUME_CONE, SCENEJOBS_VOLUME_SPHERE or no volume */
  uint8_t hostBytes0[32];    /* the host's; never read */
  scenejobs_mat4 transform;  /* column 2: cone axis (unit length); column 3: sphere centre or
                                cone apex; only their x, y, z are read */
  float range;               /* sphere radius; cone apex-to-rim distance and cap radius */
  float angle;               /* cone full opening angle in degrees */
  uint8_t hostBytes1[8];     /* the host's; never read */
} scenejobs_volume_record;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_volume_record) == 116, "volume record size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, kind) == 0x00, "kind offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, hostBytes0) == 0x04, "hostBytes0 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, transform) == 0x24, "transform offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, range) == 0x64, "range offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, angle) == 0x68, "angle offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_volume_record, hostBytes1) == 0x6C, "hostBytes1 offset");

/* Cone depth range (entry per worker, work-stealing parallel-for over 2N flat indices, split
   as for boxes with N = volumes.length); depths are clamped at +0. */
typedef struct scenejobs_cone_depth_job_data {
  scenejobs_view_pair views;       /* world-to-view matrices */
  scenejobs_job_array volumes;     /* scenejobs_volume_record; read */
  scenejobs_job_array depthRanges; /* scenejobs_vec2 (least, greatest depth) per flat index; written */
} scenejobs_cone_depth_job_data;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_cone_depth_job_data) == 224, "cone depth record size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_cone_depth_job_data, views) == 0x00, "cone views offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_cone_depth_job_data, volumes) == 0x80, "volumes offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_cone_depth_job_data, depthRanges) == 0xB0, "cone depthRanges offset");

/* An element of the Draw batch job's batches array: the instances [start, end). */
typedef struct scenejobs_batch_range {
  int32_t start;
  int32_t end;
} scenejobs_batch_range;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_batch_range) == 8, "batch range size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_batch_range, end) == 4, "batch end offset");

/* Every batch but the last holds exactly this many instances; the last holds 1 to this many. */
#define SCENEJOBS_DRAW_BATCH_SIZE 250

/* Draw batch (single job, one call, windows never patched). Candidates are visited in order;
   per-item arrays are indexed by the item index a candidate names, the three instance arrays
   by the instance index, batches by the batch index. */
typedef struct scenejobs_draw_batch_job_data {
  scenejobs_job_array sourceMatrices;   /* scenejobs_mat4, copied into instanceMatrices */
  scenejobs_job_array basisMatrices;    /* scenejobs_mat4: x, y, z of columns 0 to 2 go into the packed matrix */
  uint8_t hostBlock[48];                /* the host's; never read */
  scenejobs_job_array distanceSettings; /* scenejobs_vec2: x draw distance beyond the sphere, y fade start */
  scenejobs_job_array packedPairs;      /* scenejobs_vec2: into y and z of the packed matrix's column 3 */
  scenejobs_job_array packedVectors;    /* scenejobs_vec4: into the w of the packed matrix's columns */
  scenejobs_job_array itemGroups;       /* int32_t group; its low 5 bits select a bit of acceptGroups */
  scenejobs_job_array itemMasks;        /* uint64_t, ANDed with acceptMask */
  scenejobs_job_array fadeWeights;      /* float, scales the distance fade */
  scenejobs_job_array itemSpheres;      /* scenejobs_sphere for the distance test */
  scenejobs_job_array itemTags;         /* uint32_t, stored as a float in instanceTags */
  scenejobs_vec3 viewerPosition;        /* where distances are measured from */
  uint32_t hostGap0;                    /* never read */
  uint64_t acceptMask;                  /* an item passes when its mask shares a set bit */
  uint32_t acceptGroups;                /* bit s set: group s passes */
  uint32_t hostGap1;                    /* never read */
  scenejobs_job_array candidates;       /* int32_t item indices, visited in order */
  int32_t candidateCount;               /* entries 0 to candidateCount - 1 are visited */
  float distanceLimit;                  /* cap on every item's draw distance */
  scenejobs_job_array instanceMatrices; /* scenejobs_mat4 per instance; written */
  scenejobs_job_array packedMatrices;   /* scenejobs_mat4 per instance; written */
  scenejobs_job_array instanceTags;     /* float per instance; written */
  scenejobs_job_array batches;          /* scenejobs_batch_range per batch; written */
  scenejobs_job_array batchCount;       /* int32_t, element 0: the number of batches, written last */
} scenejobs_draw_batch_job_data;
SCENEJOBS_STATIC_ASSERT(sizeof(scenejobs_draw_batch_job_data) == 856, "draw batch record size");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, sourceMatrices) == 0x000, "sourceMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, basisMatrices) == 0x030, "basisMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, hostBlock) == 0x060, "hostBlock offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, distanceSettings) == 0x090,
                        "distanceSettings offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, packedPairs) == 0x0C0, "packedPairs offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, packedVectors) == 0x0F0, "packedVectors offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, itemGroups) == 0x120, "itemGroups offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, itemMasks) == 0x150, "itemMasks offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, fadeWeights) == 0x180, "fadeWeights offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, itemSpheres) == 0x1B0, "itemSpheres offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, itemTags) == 0x1E0, "itemTags offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, viewerPosition) == 0x210, "viewerPosition offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, hostGap0) == 0x21C, "hostGap0 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, acceptMask) == 0x220, "acceptMask offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, acceptGroups) == 0x228, "acceptGroups offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, hostGap1) == 0x22C, "hostGap1 offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, candidates) == 0x230, "candidates offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, candidateCount) == 0x260, "candidateCount offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, distanceLimit) == 0x264, "distanceLimit offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, instanceMatrices) == 0x268,
                        "instanceMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, packedMatrices) == 0x298, "packedMatrices offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, instanceTags) == 0x2C8, "instanceTags offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, batches) == 0x2F8, "batches offset");
SCENEJOBS_STATIC_ASSERT(offsetof(scenejobs_draw_batch_job_data, batchCount) == 0x328, "batchCount offset");

#ifdef __cplusplus
}
#endif

#endif
