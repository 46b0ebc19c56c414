/* A Windows ARM64 host for scenejobs.dll, run under Wine: the system's loader maps the DLL and
   the system's unwinder leaves its frames. It replays the determinism run's scenes (the inputs
   that tests/determinism writes with "export") and writes the same lines as the Linux runs, so
   that the determinism comparison holds the two byte for byte.

   There is no C++ runtime for this target, so this is C against msvcrt and kernel32, with no
   headers of the platform: the few declarations it needs are below.

     windows_host run EXIT DLL SCENES OUT [relocated]
         EXIT: seh     burst_abort raises an exception that __try/__except here catches
               jump    burst_abort leaves by msvcrt's longjmp
               return  burst_abort returns (the library must then end the process)
         OUT: the lines, or - for none. relocated: the DLL's preferred base is reserved first,
         so that the loader must apply its base relocations.
     windows_host expect CODE ARGS...
         runs this program with ARGS and checks that it exits with CODE (hexadecimal).
     windows_host strip-unwind DLL COPY
         writes a copy of the DLL without its exception directory.

   Every run checks the loader's side (the thirteen exports, 44 resolver calls, the stack cookie
   replaced, the base) and, after every entry call, the worker's registers: x19-x28 as they
   were and the worker's own floating-point control register. The exit status is 0 when every
   check passed. */
#include <stddef.h>
#include <stdint.h>

#include "scenejobs/scenejobs.h"

/* ---- kernel32 and msvcrt ---------------------------------------------------------------- */

typedef void* HANDLE;
typedef struct {
  uint32_t cb;
  uint32_t fields[25]; /* the rest of STARTUPINFOA (104 bytes), zero */
} StartupInfo;
typedef struct {
  HANDLE process, thread;
  uint32_t processId, threadId;
} ProcessInformation;

__declspec(dllimport) void* LoadLibraryA(const char* name);
__declspec(dllimport) void* GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* VirtualAlloc(void* address, size_t size, uint32_t type, uint32_t protect);
__declspec(dllimport) void RaiseException(uint32_t code, uint32_t flags, uint32_t count, const uintptr_t* arguments);
__declspec(dllimport) HANDLE CreateThread(void* attributes, size_t stack, uint32_t (*start)(void*), void* argument,
                                          uint32_t flags, uint32_t* id);
__declspec(dllimport) uint32_t WaitForSingleObject(HANDLE handle, uint32_t milliseconds);
__declspec(dllimport) int CloseHandle(HANDLE handle);
__declspec(dllimport) uint32_t TlsAlloc(void);
__declspec(dllimport) void* TlsGetValue(uint32_t index);
__declspec(dllimport) int TlsSetValue(uint32_t index, void* value);
__declspec(dllimport) int CreateProcessA(const char* application, char* commandLine, void* processAttributes,
                                         void* threadAttributes, int inherit, uint32_t flags, void* environment,
                                         const char* directory, StartupInfo* startup, ProcessInformation* info);
__declspec(dllimport) int GetExitCodeProcess(HANDLE process, uint32_t* code);
__declspec(dllimport) uint32_t GetModuleFileNameA(void* module, char* name, uint32_t size);
__declspec(dllimport) uint32_t SetErrorMode(uint32_t mode);
__declspec(dllimport) void* SetUnhandledExceptionFilter(int32_t (*filter)(void* pointers));

typedef struct FILE FILE;
void* malloc(size_t size);
void* realloc(void* p, size_t size);
void free(void* p);
void* memcpy(void* to, const void* from, size_t n);
void* memset(void* p, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strcpy(char* to, const char* from);
char* strcat(char* to, const char* from);
unsigned long strtoul(const char* s, char** end, int base);
FILE* fopen(const char* path, const char* mode);
size_t fread(void* p, size_t size, size_t count, FILE* f);
size_t fwrite(const void* p, size_t size, size_t count, FILE* f);
int fclose(FILE* f);
int fflush(FILE* f);
int printf(const char* format, ...); /* msvcrt's drops double arguments; none are passed */
void exit(int status);
int __getmainargs(int* argc, char*** argv, char*** environment, int expand, int* startInfo);
typedef uint64_t JumpBuffer[32];
int _setjmp(JumpBuffer target);
void longjmp(JumpBuffer target, int value);

/* ---- Problems: every failed check prints one line, and the run fails -------------------- */

static int problems;
static int entryCalls, spreadSchedulings, exits; /* what a run did, for its last line */

static void problem(const char* what, const char* detail) {
  printf("windows host: %s%s%s\n", what, detail[0] ? ": " : "", detail);
  ++problems;
}

static void fatal(const char* what, const char* detail) {
  problem(what, detail);
  exit(2);
}

/* A process that Wine ends by a fault it cannot handle may still exit with 0, so success is
   also this last line. */
static int passed(void) {
  if (problems != 0) return 1;
  printf("windows host: all checks passed\n");
  return 0;
}

static void* allocate(size_t size) {
  void* p = malloc(size ? size : 1);
  if (p == NULL) fatal("out of memory", "");
  return p;
}

/* ---- Text: the lines of a job, as the Linux runs write them ------------------------------- */

typedef struct {
  char* text;
  size_t length, capacity;
} Text;

static void append(Text* t, const char* s, size_t n) {
  if (t->length + n + 1 > t->capacity) {
    t->capacity = (t->length + n + 1) * 2;
    t->text = realloc(t->text, t->capacity);
    if (t->text == NULL) fatal("out of memory", "");
  }
  memcpy(t->text + t->length, s, n);
  t->length += n;
  t->text[t->length] = 0;
}
static void appendText(Text* t, const char* s) { append(t, s, strlen(s)); }
static void appendInt(Text* t, int64_t v) {
  char digits[24];
  int n = 0;
  uint64_t u = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  do {
    digits[sizeof digits - 1 - n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) digits[sizeof digits - 1 - n++] = '-';
  append(t, digits + sizeof digits - n, (size_t)n);
}
static void appendHexByte(Text* t, unsigned b) {
  const char digits[] = "0123456789abcdef";
  char two[2] = {digits[b >> 4], digits[b & 15]};
  append(t, two, 2);
}

/* ---- The scenes file ---------------------------------------------------------------------- */

typedef struct {
  const unsigned char *at, *end;
} Reader;

static const unsigned char* take(Reader* r, size_t n) {
  if ((size_t)(r->end - r->at) < n) fatal("the scenes file ends early", "");
  const unsigned char* p = r->at;
  r->at += n;
  return p;
}
static uint32_t get32(Reader* r) {
  const unsigned char* p = take(r, 4);
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint64_t get64(Reader* r) {
  const uint64_t low = get32(r);
  return low | (uint64_t)get32(r) << 32;
}
static char* getText(Reader* r) {
  const uint32_t n = get32(r);
  char* s = allocate(n + 1);
  memcpy(s, take(r, n), n);
  s[n] = 0;
  return s;
}
static uint32_t* getWords(Reader* r, uint32_t count) {
  uint32_t* words = allocate(count * sizeof *words);
  for (uint32_t i = 0; i < count; ++i) words[i] = get32(r);
  return words;
}

#define NO_REGION 0xFFFFFFFFu
typedef struct {
  uint32_t region;
  uint64_t offset;
} Place;
typedef struct {
  Place holder, target;
} Pointer;
enum { JOB_DATA, TRANSFORM_ARRAY, PATCH_CONTEXT, RANGES, ARGUMENTS };

/* One entry call as the Linux host made it. */
typedef struct {
  char* module;
  int32_t jobIndex;
  uint32_t regionCount;
  uint64_t* regionSizes;
  const unsigned char** regionBytes;
  uint32_t pointerCount;
  Pointer* pointers;
  Place arguments[ARGUMENTS];
  uint32_t scriptCount;
  uint32_t* script; /* (begin, end, more) per answer */
  uint32_t denyReadCount, denyWriteCount;
  uint32_t *denyRead, *denyWrite;
} Run;

static Place getPlace(Reader* r) {
  Place p;
  p.region = get32(r);
  p.offset = get64(r);
  return p;
}

static void readRun(Reader* r, Run* run) {
  run->module = getText(r);
  run->jobIndex = (int32_t)get32(r);
  run->regionCount = get32(r);
  run->regionSizes = allocate(run->regionCount * sizeof *run->regionSizes);
  run->regionBytes = allocate(run->regionCount * sizeof *run->regionBytes);
  for (uint32_t i = 0; i < run->regionCount; ++i) {
    run->regionSizes[i] = get64(r);
    run->regionBytes[i] = take(r, run->regionSizes[i]);
  }
  run->pointerCount = get32(r);
  run->pointers = allocate(run->pointerCount * sizeof *run->pointers);
  for (uint32_t i = 0; i < run->pointerCount; ++i) {
    run->pointers[i].holder = getPlace(r);
    run->pointers[i].target = getPlace(r);
  }
  for (int i = 0; i < ARGUMENTS; ++i) run->arguments[i] = getPlace(r);
  run->scriptCount = get32(r);
  run->script = getWords(r, 3 * run->scriptCount);
  run->denyReadCount = get32(r);
  run->denyRead = getWords(r, run->denyReadCount);
  run->denyWriteCount = get32(r);
  run->denyWrite = getWords(r, run->denyWriteCount);
}

static void freeRun(Run* run) {
  free(run->module);
  free(run->regionSizes);
  free((void*)run->regionBytes);
  free(run->pointers);
  free(run->script);
  free(run->denyRead);
  free(run->denyWrite);
}

/* The run's memory made anew at this host's addresses, its pointers pointing into it. */
typedef struct {
  uint32_t count;
  unsigned char** bases;
} Image;

static Image makeImage(const Run* run) {
  Image image = {run->regionCount, allocate(run->regionCount * sizeof(unsigned char*))};
  for (uint32_t i = 0; i < run->regionCount; ++i) {
    image.bases[i] = allocate(run->regionSizes[i]);
    memcpy(image.bases[i], run->regionBytes[i], run->regionSizes[i]);
  }
  for (uint32_t i = 0; i < run->pointerCount; ++i) {
    const Pointer* p = &run->pointers[i];
    if (p->holder.region >= image.count || p->target.region >= image.count) fatal("a pointer names no region", "");
    const uint64_t value = (uint64_t)(uintptr_t)(image.bases[p->target.region] + p->target.offset);
    memcpy(image.bases[p->holder.region] + p->holder.offset, &value, sizeof value);
  }
  return image;
}

static void freeImage(Image* image) {
  for (uint32_t i = 0; i < image->count; ++i) free(image->bases[i]);
  free(image->bases);
  image->count = 0;
}

static void* placeIn(const Image* image, Place p) {
  return p.region == NO_REGION ? NULL : image->bases[p.region] + p.offset;
}

/* ---- The host functions ------------------------------------------------------------------- */

#define JOB_ABORTED 0xE0534A42u /* the exception code of a job ended by burst_abort */
enum Exit { EXIT_SEH, EXIT_JUMP, EXIT_RETURN };
static enum Exit exitMode;

/* One worker's call of a job entry and how it ended. */
typedef struct {
  scenejobs_job_entry entry;
  void *jobData, *transformArray, *patchContext, *ranges;
  int32_t jobIndex;
  JumpBuffer jump;
  int failed;
  char failure[1024]; /* "type: message" */
  uint64_t registersAfter[10], floatControlAfter;
  HANDLE thread;
} Worker;
static uint32_t workerSlot; /* thread-local: the worker this thread runs */

typedef struct {
  const char* function;
  int64_t a, b;
  int32_t jobIndex;
} Call;
static Call* calls;
static size_t callCount, callCapacity;
static int recording; /* calls are recorded on one worker only, where their order is fixed */
static volatile int callLock;
static const Run* currentRun;
static uint32_t scriptPosition; /* the next scripted answer of the range function */

static void record(const char* function, int64_t a, int64_t b, int32_t jobIndex) {
  if (!recording) return;
  while (__atomic_exchange_n(&callLock, 1, __ATOMIC_ACQUIRE)) {
  }
  if (callCount == callCapacity) {
    callCapacity = callCapacity ? 2 * callCapacity : 1024;
    calls = realloc(calls, callCapacity * sizeof *calls);
    if (calls == NULL) fatal("out of memory", "");
  }
  Call c = {function, a, b, jobIndex};
  calls[callCount++] = c;
  __atomic_store_n(&callLock, 0, __ATOMIC_RELEASE);
}

static void setFailure(Worker* w, const char* type, const char* message) {
  const size_t typeLength = strlen(type), messageLength = strlen(message);
  if (typeLength + messageLength + 3 > sizeof w->failure) {
    problem("a failure report longer than this host keeps", type);
    return;
  }
  strcpy(w->failure, type);
  strcat(w->failure, ": ");
  strcat(w->failure, message);
  w->failed = 1;
}

static void leaveJob(Worker* w) {
  if (exitMode == EXIT_JUMP) longjmp(w->jump, 1);
  RaiseException(JOB_ABORTED, 1 /* not continuable */, 0, NULL);
}

static void hostAbort(const char* type, const char* message) {
  Worker* w = TlsGetValue(workerSlot);
  record("burst_abort", 0, 0, 0);
  setFailure(w, type, message);
  if (exitMode != EXIT_RETURN) leaveJob(w);
}

/* A transform set is three pointers: the index map, the access records, the transforms. */
static const int32_t* hostSortedToUser(uint64_t arrayHandle) {
  record("GetSortedToUserIndex", 0, 0, 0);
  return ((int32_t* const*)(uintptr_t)arrayHandle)[0];
}
static const scenejobs_transform_access_record* hostSortedAccess(uint64_t arrayHandle) {
  record("GetSortedTransformAccess", 0, 0, 0);
  return ((scenejobs_transform_access_record* const*)(uintptr_t)arrayHandle)[1];
}

/* The range table's host state: the next index, the total and the range size. */
static uint32_t hostGetRange(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
  const Run* run = currentRun;
  if (run->scriptCount != 0) {
    int more = 0;
    if (scriptPosition < run->scriptCount) {
      *begin = (int32_t)run->script[3 * scriptPosition];
      *end = (int32_t)run->script[3 * scriptPosition + 1];
      more = run->script[3 * scriptPosition + 2] != 0;
      ++scriptPosition;
    }
    record("GetWorkStealingRange", *begin, *end, jobIndex);
    return more ? 0xABCDEF01u : 0xABCDEF00u; /* the high bits are garbage the library ignores */
  }
  int32_t* state = ranges;
  const int32_t total = state[1], size = state[2];
  const int32_t start = __atomic_fetch_add(&state[0], size, __ATOMIC_RELAXED);
  const int more = start < total;
  if (more) {
    *begin = start;
    *end = (int64_t)start + size < total ? start + size : total;
  }
  record("GetWorkStealingRange", *begin, *end, jobIndex);
  return more ? 1u : 0u;
}

/* The patch context: a count of arrays, then their offsets in the record; each is narrowed. */
static void hostPatch(void* patchContext, void* jobData, int32_t start, int32_t count) {
  record("Patch", start, count, 0);
  if (patchContext == NULL) return;
  uint32_t arrays;
  memcpy(&arrays, patchContext, 4);
  const int32_t maxIndex = (int32_t)((uint32_t)start + (uint32_t)count - 1u);
  for (uint32_t i = 0; i < arrays; ++i) {
    uint32_t offset;
    memcpy(&offset, (char*)patchContext + 4 + 4 * i, 4);
    char* array = (char*)jobData + offset;
    memcpy(array + offsetof(scenejobs_job_array, minIndex), &start, 4);
    memcpy(array + offsetof(scenejobs_job_array, maxIndex), &maxIndex, 4);
  }
}

/* A transform: position (12 bytes), rotation (16), local scale (12), local-to-world (64). */
enum { TRANSFORM_SIZE = 104 };
static void getTransformPart(const scenejobs_transform_access_record* access, const char* getter, size_t offset,
                             size_t size, void* out) {
  record(getter, access->index, 0, 0);
  const unsigned char* transforms = ((unsigned char* const*)(uintptr_t)access->hierarchy)[2];
  memcpy(out, transforms + (size_t)access->index * TRANSFORM_SIZE + offset, size);
}
static void hostGetPosition(const scenejobs_transform_access_record* access, scenejobs_vec3* out) {
  getTransformPart(access, "GetPosition", 0, 12, out);
}
static void hostGetRotation(const scenejobs_transform_access_record* access, scenejobs_quat* out) {
  getTransformPart(access, "GetRotation", 12, 16, out);
}
static void hostGetLocalScale(const scenejobs_transform_access_record* access, scenejobs_vec3* out) {
  getTransformPart(access, "GetLocalScale", 28, 12, out);
}
static void hostGetLocalToWorld(const scenejobs_transform_access_record* access, scenejobs_mat4* out) {
  getTransformPart(access, "GetLocalToWorldMatrix", 40, 64, out);
}

static void safetyCheck(const scenejobs_atomic_safety_handle* handle, const char* function, const uint32_t* denied,
                        uint32_t deniedCount) {
  record(function, handle->handleTag, handle->version, 0);
  for (uint32_t i = 0; i < deniedCount; ++i)
    if (denied[i] == handle->handleTag) {
      Worker* w = TlsGetValue(workerSlot);
      setFailure(w, "System.InvalidOperationException",
                 "The native container has been declared as [ReadOnly] or is being used by another job.");
      leaveJob(w);
    }
}
static void hostCheckRead(const scenejobs_atomic_safety_handle* handle) {
  safetyCheck(handle, "CheckRead", currentRun->denyRead, currentRun->denyReadCount);
}
static void hostCheckWrite(const scenejobs_atomic_safety_handle* handle) {
  safetyCheck(handle, "CheckWrite", currentRun->denyWrite, currentRun->denyWriteCount);
}

#define HOST_NAME(name, type) name,
static const char* const hostNames[SCENEJOBS_HOST_FUNCTION_COUNT] = {SCENEJOBS_HOST_FUNCTION_LIST(HOST_NAME)};
#undef HOST_NAME
/* In binding order, each converted from its type in the header, so another signature fails. */
static scenejobs_abort_fn const abortFn = hostAbort;
static scenejobs_get_sorted_to_user_index_fn const sortedToUserFn = hostSortedToUser;
static scenejobs_get_sorted_transform_access_fn const sortedAccessFn = hostSortedAccess;
static scenejobs_get_work_stealing_range_fn const rangeFn = hostGetRange;
static scenejobs_patch_buffer_min_max_ranges_fn const patchFn = hostPatch;
static scenejobs_get_position_fn const positionFn = hostGetPosition;
static scenejobs_get_rotation_fn const rotationFn = hostGetRotation;
static scenejobs_get_local_scale_fn const scaleFn = hostGetLocalScale;
static scenejobs_get_local_to_world_matrix_fn const localToWorldFn = hostGetLocalToWorld;
static scenejobs_check_read_fn const checkReadFn = hostCheckRead;
static scenejobs_check_write_fn const checkWriteFn = hostCheckWrite;

static int resolverCalls;
static void* resolve(const char* name) {
  void* const functions[SCENEJOBS_HOST_FUNCTION_COUNT] = {
      (void*)abortFn, (void*)sortedToUserFn, (void*)sortedAccessFn, (void*)rangeFn,
      (void*)patchFn, (void*)positionFn,     (void*)rotationFn,     (void*)scaleFn,
      (void*)localToWorldFn, (void*)checkReadFn, (void*)checkWriteFn};
  ++resolverCalls;
  for (int i = 0; i < SCENEJOBS_HOST_FUNCTION_COUNT; ++i)
    if (strcmp(name, hostNames[i]) == 0) return functions[i];
  problem("the resolver was asked for an unknown name", name);
  return NULL;
}

/* ---- Calling an entry --------------------------------------------------------------------- */

/* The worker's own floating-point control register for every entry call: flush-to-zero,
   default NaN and rounding towards plus infinity, none of them the library's. */
#define WORKER_FPCR ((1u << 24) | (1u << 25) | (1u << 22))
static uint64_t readFpcr(void) {
  uint64_t v;
  __asm__ volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
static void writeFpcr(uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }

/* x19-x28 hold these when the entry is called, and must again after it, however it ended. */
#define REGISTER_PATTERN(i) (0x5A5A000000000000ull + 19 + (i))

/* Calls fn(w) with x19-x28 set to the patterns and stores what they hold after it in after[10]. */
__attribute__((naked)) static void callWithPatterns(void (*fn)(Worker*), Worker* w, uint64_t* after) {
  __asm__ volatile(
      "stp x29, x30, [sp, #-112]!\n\t"
      "mov x29, sp\n\t"
      "stp x19, x20, [sp, #16]\n\t"
      "stp x21, x22, [sp, #32]\n\t"
      "stp x23, x24, [sp, #48]\n\t"
      "stp x25, x26, [sp, #64]\n\t"
      "stp x27, x28, [sp, #80]\n\t"
      "str x2, [sp, #96]\n\t"
      "mov x16, x0\n\t"
      "mov x0, x1\n\t"
      "movz x19, #0x5A5A, lsl #48\n\t movk x19, #19\n\t"
      "movz x20, #0x5A5A, lsl #48\n\t movk x20, #20\n\t"
      "movz x21, #0x5A5A, lsl #48\n\t movk x21, #21\n\t"
      "movz x22, #0x5A5A, lsl #48\n\t movk x22, #22\n\t"
      "movz x23, #0x5A5A, lsl #48\n\t movk x23, #23\n\t"
      "movz x24, #0x5A5A, lsl #48\n\t movk x24, #24\n\t"
      "movz x25, #0x5A5A, lsl #48\n\t movk x25, #25\n\t"
      "movz x26, #0x5A5A, lsl #48\n\t movk x26, #26\n\t"
      "movz x27, #0x5A5A, lsl #48\n\t movk x27, #27\n\t"
      "movz x28, #0x5A5A, lsl #48\n\t movk x28, #28\n\t"
      "blr x16\n\t"
      "ldr x2, [sp, #96]\n\t"
      "stp x19, x20, [x2]\n\t"
      "stp x21, x22, [x2, #16]\n\t"
      "stp x23, x24, [x2, #32]\n\t"
      "stp x25, x26, [x2, #48]\n\t"
      "stp x27, x28, [x2, #64]\n\t"
      "ldp x19, x20, [sp, #16]\n\t"
      "ldp x21, x22, [sp, #32]\n\t"
      "ldp x23, x24, [sp, #48]\n\t"
      "ldp x25, x26, [sp, #64]\n\t"
      "ldp x27, x28, [sp, #80]\n\t"
      "ldp x29, x30, [sp], #112\n\t"
      "ret");
}

/* The frames that call the export and where the job's exit arrives. The exception's frame
   keeps nothing in x19-x28 across the call, so that all ten come back from Wine's unwinding
   of the library's frames. */
static void exceptionCall(Worker* w) {
  __try {
    w->entry(w->jobData, w->transformArray, w->patchContext, w->ranges, w->jobIndex);
  } __except (_exception_code() == JOB_ABORTED) {
  }
}
static void jumpCall(Worker* w) {
  if (_setjmp(w->jump) == 0) w->entry(w->jobData, w->transformArray, w->patchContext, w->ranges, w->jobIndex);
}

/* d8-d15 are not checked: Wine 8.0 does not restore them after an exception's or longjmp's
   unwind, not even for a frame of this host's own, so a check would test Wine. */
static uint32_t runWorker(void* p) {
  Worker* w = p;
  TlsSetValue(workerSlot, w);
  const uint64_t own = readFpcr();
  writeFpcr(WORKER_FPCR);
  callWithPatterns(exitMode == EXIT_JUMP ? jumpCall : exceptionCall, w, w->registersAfter);
  w->floatControlAfter = readFpcr();
  writeFpcr(own);
  for (int i = 0; i < 10; ++i)
    if (w->registersAfter[i] != REGISTER_PATTERN(i)) {
      const char* names[10] = {"x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28"};
      problem(w->failed ? "a register changed by the job's exit" : "a register changed by the job", names[i]);
    }
  if (w->floatControlAfter != WORKER_FPCR)
    problem("the worker's floating-point control register is not its own after the job",
            w->failed ? "after the job's exit" : "after the entry returned");
  return 0;
}

static void* dll;

/* Runs the call on `workers` threads (its own jobIndex on one), each with its own copy of the
   record, as an engine gives each worker its own job data. Returns the first worker's failure
   that has one, or NULL. */
static const char* runCall(const Run* run, const Image* image, int workers, Worker* ws) {
  currentRun = run;
  recording = workers == 1;
  callCount = 0;
  scriptPosition = 0;
  scenejobs_job_entry entry = (scenejobs_job_entry)GetProcAddress(dll, run->module);
  if (entry == NULL) fatal("no export for the job", run->module);
  const Place record = run->arguments[JOB_DATA];
  for (int i = 0; i < workers; ++i) {
    Worker* w = &ws[i];
    memset(w, 0, sizeof *w);
    w->entry = entry;
    w->jobData = placeIn(image, record);
    if (workers > 1) {
      const uint64_t size = run->regionSizes[record.region];
      unsigned char* copy = allocate(size);
      memcpy(copy, image->bases[record.region], size);
      w->jobData = copy + record.offset;
    }
    w->transformArray = placeIn(image, run->arguments[TRANSFORM_ARRAY]);
    w->patchContext = placeIn(image, run->arguments[PATCH_CONTEXT]);
    w->ranges = placeIn(image, run->arguments[RANGES]);
    w->jobIndex = workers == 1 ? run->jobIndex : i;
  }
  if (workers == 1) {
    runWorker(&ws[0]);
  } else {
    for (int i = 0; i < workers; ++i) {
      ws[i].thread = CreateThread(NULL, 0, runWorker, &ws[i], 0, NULL);
      if (ws[i].thread == NULL) fatal("CreateThread failed", "");
    }
    for (int i = 0; i < workers; ++i) {
      WaitForSingleObject(ws[i].thread, 0xFFFFFFFFu);
      CloseHandle(ws[i].thread);
      free((unsigned char*)ws[i].jobData - record.offset);
    }
  }
  entryCalls += workers;
  if (workers > 1) ++spreadSchedulings;
  for (int i = 0; i < workers; ++i) exits += ws[i].failed;
  for (int i = 0; i < workers; ++i)
    if (ws[i].failed) return ws[i].failure;
  return NULL;
}

/* A scheduling that an engine may spread over several workers: ranges from the range
   function's counter (no scripted answers, the work-stealing mode of Transform sync). */
static int spreads(const Run* run, const Image* image) {
  if (run->arguments[RANGES].region == NO_REGION || run->scriptCount != 0) return 0;
  const unsigned char* transformArray = placeIn(image, run->arguments[TRANSFORM_ARRAY]);
  int32_t mode = SCENEJOBS_SCHEDULING_WORK_STEALING;
  if (transformArray != NULL) memcpy(&mode, transformArray + offsetof(scenejobs_transform_array_record, schedulingMode), 4);
  return mode == SCENEJOBS_SCHEDULING_WORK_STEALING;
}

/* ---- Replaying the scenes ----------------------------------------------------------------- */

enum { SPREAD_RUNS = 2 };
static const int spreadWorkers[SPREAD_RUNS] = {3, 4};

typedef struct {
  FILE* out;
  char* job;
  uint32_t firstTag;
  Text text;     /* the job's lines as written, each after the job's name */
  uint64_t hash; /* 64-bit FNV-1a of the lines without the job's name, as the digest has it */
  uint32_t lineCount;
} Lines;

static void hashText(Lines* l, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) l->hash = (l->hash ^ (unsigned char)s[i]) * 1099511628211ull;
}

/* "label<TAB>value"; a value (a failure report) may hold a line feed of its own. */
static void line(Lines* l, const char* label, const char* labelEnd, const Text* value) {
  const char* parts[4] = {label, labelEnd, "\t", value->text};
  appendText(&l->text, l->job);
  appendText(&l->text, "\t");
  for (int i = 0; i < 4; ++i) {
    const size_t n = i == 3 ? value->length : strlen(parts[i]);
    append(&l->text, parts[i], n);
    hashText(l, parts[i], n);
  }
  appendText(&l->text, "\n");
  hashText(l, "\n", 1);
  ++l->lineCount;
}

static void beginJob(Lines* l, char* job, uint32_t firstTag) {
  l->job = job;
  l->firstTag = firstTag;
  l->hash = 1469598103934665603ull;
  l->lineCount = 0;
}

/* Writes the job's lines and their digest. */
static void endJob(Lines* l) {
  if (l->job == NULL) return;
  Text* t = &l->text;
  appendText(t, l->job);
  appendText(t, "\tdigest\t");
  for (int shift = 56; shift >= 0; shift -= 8) appendHexByte(t, (unsigned)(l->hash >> shift) & 0xFF);
  appendText(t, "\t");
  appendInt(t, l->lineCount);
  appendText(t, " lines\n");
  if (l->out != NULL && fwrite(t->text, 1, t->length, l->out) != t->length) problem("cannot write the lines", "");
  t->length = 0;
  free(l->job);
  l->job = NULL;
}

static void outcomeLines(Lines* l, const char* label, const char* failure) {
  Text v = {0};
  appendText(&v, failure ? failure : "none");
  line(l, label, ".failure", &v);
  for (size_t i = 0; i < callCount; ++i) {
    const int check = strcmp(calls[i].function, "CheckRead") == 0 || strcmp(calls[i].function, "CheckWrite") == 0;
    Text name = {0};
    appendText(&name, ".call[");
    appendInt(&name, (int64_t)i);
    appendText(&name, "]");
    v.length = 0;
    appendText(&v, calls[i].function);
    appendText(&v, " ");
    appendInt(&v, check ? calls[i].a - (int64_t)l->firstTag : calls[i].a);
    appendText(&v, " ");
    appendInt(&v, calls[i].b);
    appendText(&v, " ");
    appendInt(&v, calls[i].jobIndex);
    line(l, label, name.text, &v);
    free(name.text);
  }
  free(v.text);
}

/* One line per element, its bytes in hex in groups of four; with anyNan a NaN word is "nan". */
static void arrayLines(Lines* l, const char* label, const unsigned char* elements, uint32_t size, uint32_t count,
                       int anyNan) {
  Text v = {0}, name = {0};
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = elements + (size_t)i * size;
    v.length = name.length = 0;
    for (uint32_t k = 0; k < size; k += 4) {
      if (k != 0) appendText(&v, " ");
      uint32_t word = 0;
      memcpy(&word, e + k, size - k < 4 ? size - k : 4);
      if (anyNan && size - k >= 4 && (word & 0x7FFFFFFFu) > 0x7F800000u) {
        appendText(&v, "nan");
        continue;
      }
      for (uint32_t b = k; b < size && b < k + 4; ++b) appendHexByte(&v, e[b]);
    }
    appendText(&name, "[");
    appendInt(&name, i);
    appendText(&name, "]");
    line(l, label, name.text, &v);
  }
  free(v.text);
  free(name.text);
}

static int replay(const unsigned char* scenes, size_t size, FILE* out) {
  Reader r = {scenes, scenes + size};
  Lines l = {out, NULL, 0, {0}, 0, 0};
  Run run;
  int haveRun = 0, spread = 0;
  Image image = {0}, spreadImages[SPREAD_RUNS] = {{0}};
  char* spreadFailures[SPREAD_RUNS] = {0};
  Worker* workers = allocate(4 * sizeof(Worker));
  const char* failure = NULL;
  char failureCopy[1024];
  for (;;) {
    const unsigned char item = *take(&r, 1);
    if (item == 'E') break;
    if (item == 'J') {
      endJob(&l);
      char* job = getText(&r);
      beginJob(&l, job, get32(&r));
    } else if (item == 'R') {
      if (haveRun) {
        freeImage(&image);
        for (int k = 0; k < spread; ++k) {
          freeImage(&spreadImages[k]);
          free(spreadFailures[k]);
        }
        freeRun(&run);
      }
      readRun(&r, &run);
      haveRun = 1;
      image = makeImage(&run);
      spread = spreads(&run, &image) ? SPREAD_RUNS : 0;
      for (int k = 0; k < spread; ++k) {
        spreadImages[k] = makeImage(&run);
        const char* f = runCall(&run, &spreadImages[k], spreadWorkers[k], workers);
        spreadFailures[k] = NULL;
        if (f != NULL) {
          spreadFailures[k] = allocate(strlen(f) + 1);
          strcpy(spreadFailures[k], f);
        }
      }
      failure = runCall(&run, &image, 1, workers);
      if (failure != NULL) failure = strcpy(failureCopy, failure);
    } else if (item == 'O') {
      char* label = getText(&r);
      if (!haveRun) fatal("an outcome before any run", label);
      outcomeLines(&l, label, failure);
      for (int k = 0; k < spread; ++k)
        if ((failure == NULL) != (spreadFailures[k] == NULL) || (failure && strcmp(failure, spreadFailures[k]) != 0))
          problem("another failure report on several workers", label);
      free(label);
    } else if (item == 'A') {
      char* label = getText(&r);
      const uint32_t region = get32(&r);
      const uint64_t offset = get64(&r);
      const uint32_t elementSize = get32(&r), count = get32(&r), anyNan = get32(&r);
      if (!haveRun || region >= image.count || offset + (uint64_t)elementSize * count > run.regionSizes[region])
        fatal("an array outside the run's memory", label);
      arrayLines(&l, label, image.bases[region] + offset, elementSize, count, (int)anyNan);
      for (int k = 0; k < spread; ++k)
        if (memcmp(image.bases[region] + offset, spreadImages[k].bases[region] + offset, (size_t)elementSize * count))
          problem("other outputs on several workers", label);
      free(label);
    } else {
      fatal("the scenes file holds an unknown item", "");
    }
  }
  endJob(&l);
  return 0;
}

/* ---- Loading the DLL ---------------------------------------------------------------------- */

static uint64_t read64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
static uint32_t read32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

/* The file's optional header starts 24 bytes after the PE signature. */
static const unsigned char* optionalHeader(const unsigned char* image) { return image + read32(image + 0x3C) + 24; }
enum { IMAGE_BASE = 24, SIZE_OF_IMAGE = 56, DATA_DIRECTORIES = 112, EXCEPTION_DIRECTORY = 3, LOAD_CONFIG = 10 };

static unsigned char* readFile(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) fatal("cannot open", path);
  size_t capacity = 1 << 20, n = 0;
  unsigned char* bytes = allocate(capacity);
  for (;;) {
    n += fread(bytes + n, 1, capacity - n, f);
    if (n < capacity) break;
    capacity *= 2;
    bytes = realloc(bytes, capacity);
    if (bytes == NULL) fatal("out of memory", "");
  }
  fclose(f);
  *size = n;
  return bytes;
}

static void loadDll(const char* path, int relocated) {
  size_t size;
  unsigned char* file = readFile(path, &size);
  const uint64_t preferred = read64(optionalHeader(file) + IMAGE_BASE);
  if (relocated) {
    /* MEM_RESERVE, PAGE_NOACCESS: the preferred base is taken, so the loader must relocate. */
    void* reserved = VirtualAlloc((void*)(uintptr_t)preferred, read32(optionalHeader(file) + SIZE_OF_IMAGE), 0x2000, 1);
    if (reserved != (void*)(uintptr_t)preferred) fatal("cannot reserve the DLL's preferred base", "");
  }
  free(file);
  dll = LoadLibraryA(path);
  if (dll == NULL) fatal("LoadLibraryA failed", path);
  if (relocated ? (uintptr_t)dll == preferred : (uintptr_t)dll != preferred)
    problem(relocated ? "the DLL was mapped at its reserved preferred base" : "the DLL was not mapped at its preferred base",
            path);

  const char* exports[SCENEJOBS_EXPORT_COUNT] = {SCENEJOBS_LOAD_EXPORT,
#define JOB_EXPORTS(job, id) SCENEJOBS_BINDER_EXPORT(id), SCENEJOBS_STATICS_EXPORT(id), SCENEJOBS_ENTRY_EXPORT(id),
                                                  SCENEJOBS_JOB_LIST(JOB_EXPORTS)
#undef JOB_EXPORTS
  };
  for (int i = 0; i < SCENEJOBS_EXPORT_COUNT; ++i)
    if (GetProcAddress(dll, exports[i]) == NULL) problem("GetProcAddress finds no export", exports[i]);

  /* The load configuration's SecurityCookie (at 0x58) is the address of the stack cookie, an
     address that the loader's base relocations keep inside the image. */
  const unsigned char* base = dll;
  const uint32_t loadConfig = read32(optionalHeader(base) + DATA_DIRECTORIES + 8 * LOAD_CONFIG);
  const uint64_t cookie = loadConfig != 0 ? read64(base + loadConfig + 0x58) : 0;
  if (loadConfig == 0) {
    problem("the DLL has no load configuration", path);
  } else if (cookie - (uintptr_t)base >= read32(optionalHeader(base) + SIZE_OF_IMAGE)) {
    problem("the stack cookie's address lies outside the mapped DLL: a base relocation was not applied", path);
  } else if (read64((const unsigned char*)(uintptr_t)cookie) == 0x00002B992DDFA232ull) {
    problem("the loader left the default stack cookie", path);
  }

  scenejobs_load_entry initialize = (scenejobs_load_entry)GetProcAddress(dll, SCENEJOBS_LOAD_EXPORT);
  if (initialize == NULL) fatal("cannot load the library", path);
  initialize(resolve);
  if (resolverCalls != 4 * SCENEJOBS_HOST_FUNCTION_COUNT) problem("the resolver was not asked 44 times", "");
  printf("windows host: %s loaded %s\n", path, relocated ? "away from its preferred base" : "at its preferred base");
  fflush(NULL); /* shown even when a job's exit then ends the process */
}

/* ---- Commands ----------------------------------------------------------------------------- */

static int32_t leaveUnhandled(void* pointers) {
  (void)pointers;
  return 1; /* EXCEPTION_EXECUTE_HANDLER: the process ends with the exception's code */
}

static int runCommand(int argc, char** argv) {
  if (argc < 6 || argc > 7) fatal("usage: run seh|jump|return DLL SCENES OUT|- [relocated]", "");
  if (strcmp(argv[2], "seh") == 0) {
    exitMode = EXIT_SEH;
  } else if (strcmp(argv[2], "jump") == 0) {
    exitMode = EXIT_JUMP;
  } else if (strcmp(argv[2], "return") == 0) {
    exitMode = EXIT_RETURN;
  } else {
    fatal("no such exit", argv[2]);
  }
  /* An exception that nothing catches ends the process with its code, without a debugger. */
  SetErrorMode(0x0001 | 0x0002); /* SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX */
  SetUnhandledExceptionFilter(leaveUnhandled);
  workerSlot = TlsAlloc();
  loadDll(argv[3], argc == 7 && strcmp(argv[6], "relocated") == 0);
  size_t size;
  unsigned char* scenes = readFile(argv[4], &size);
  FILE* out = NULL;
  if (strcmp(argv[5], "-") != 0 && (out = fopen(argv[5], "wb")) == NULL) fatal("cannot write", argv[5]);
  replay(scenes, size, out);
  if (out != NULL && fclose(out) != 0) problem("cannot write", argv[5]);
  free(scenes);
  if (spreadSchedulings == 0) problem("no scheduling ran on several workers", "");
  if (exits == 0) problem("no job was left by burst_abort or a refusing check", "");
  printf("windows host: %d entry calls, %d schedulings on several workers, %d jobs left by their exit\n", entryCalls,
         spreadSchedulings, exits);
  return passed();
}

static int expectCommand(int argc, char** argv) {
  if (argc < 4) fatal("usage: expect CODE ARGS...", "");
  const uint32_t expected = (uint32_t)strtoul(argv[2], NULL, 16);
  char self[1024];
  if (GetModuleFileNameA(NULL, self, sizeof self) == 0) fatal("GetModuleFileNameA failed", "");
  Text command = {0};
  appendText(&command, "\"");
  appendText(&command, self);
  appendText(&command, "\"");
  for (int i = 3; i < argc; ++i) {
    appendText(&command, " \"");
    appendText(&command, argv[i]);
    appendText(&command, "\"");
  }
  StartupInfo startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  ProcessInformation info;
  if (!CreateProcessA(NULL, command.text, NULL, NULL, 0, 0, NULL, NULL, &startup, &info))
    fatal("CreateProcessA failed", command.text);
  WaitForSingleObject(info.process, 0xFFFFFFFFu);
  uint32_t code = 0;
  GetExitCodeProcess(info.process, &code);
  CloseHandle(info.process);
  CloseHandle(info.thread);
  Text detail = {0};
  appendText(&detail, command.text);
  appendText(&detail, " exited with ");
  for (int shift = 24; shift >= 0; shift -= 8) appendHexByte(&detail, (code >> shift) & 0xFF);
  printf("%s\n", detail.text);
  if (code != expected) problem("not the expected exit", argv[2]);
  free(detail.text);
  free(command.text);
  return passed();
}

/* The exception directory's entry set to zero: the loader then finds no unwind data at all. */
static int stripUnwindCommand(int argc, char** argv) {
  if (argc != 4) fatal("usage: strip-unwind DLL COPY", "");
  size_t size;
  unsigned char* file = readFile(argv[2], &size);
  memset((unsigned char*)optionalHeader(file) + DATA_DIRECTORIES + 8 * EXCEPTION_DIRECTORY, 0, 8);
  FILE* out = fopen(argv[3], "wb");
  if (out == NULL || fwrite(file, 1, size, out) != size || fclose(out) != 0) fatal("cannot write", argv[3]);
  free(file);
  return passed();
}

static int hostMain(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "run") == 0) return runCommand(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "expect") == 0) return expectCommand(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "strip-unwind") == 0) return stripUnwindCommand(argc, argv);
  fatal("usage: run ... | expect ... | strip-unwind ...", "");
  return 2;
}

void hostStart(void) {
  int argc, startInfo = 0;
  char **argv, **environment;
  __getmainargs(&argc, &argv, &environment, 0, &startInfo);
  exit(hostMain(argc, argv));
}
