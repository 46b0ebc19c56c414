// scenejobs binding: what the Windows loader reads from the DLL for its hardening, since the
// library has no C runtime to bring it: the load configuration directory, the stack cookie
// with its check, and the Control Flow Guard check pointer.
#include "binding/host_table.h"

#if defined(_WIN32)
#include <stddef.h>
#include <stdint.h>

extern "C" {

// The stack cookie. The loader replaces this default with a random value before any of the
// library's code runs (it does so only while the cookie still holds the default).
uint64_t __security_cookie = 0x00002B992DDFA232ull;

// Called by every function that -fstack-protector-strong guards, with the cookie its frame
// kept; a different value means the frame was overwritten, and the process must not return
// into it.
void __security_check_cookie(uint64_t frameCookie) {
  if (frameCookie != __security_cookie) sj::failFast(sj::failFastStackCookie);
}

// The check every indirect call makes with Control Flow Guard: the target in x15, every
// argument register kept. The loader puts the platform's check in the pointer; until then,
// and where the process runs without the guard, the check lets every call through. Empty, it
// touches nothing but its frame record (which gives it unwind data like every function).
void sjGuardCheckNothing() {}

#if defined(SJ_CFG_COST_MODEL) && SJ_CFG_COST_MODEL
// For measuring only, never shipped: a check that costs what the platform's bitmap check
// costs (the bitmap's address from memory, the target's 8-byte word and bit, a test), over a
// small bitmap that lets every target through.
alignas(8) const uint64_t sjCostModelBitmap[64] = {
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull,
    ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
const uint64_t* const volatile sjCostModelBitmapPointer = sjCostModelBitmap;
__attribute__((naked)) void sjGuardCheckCostModel() {
  __asm__(
      "adrp x16, sjCostModelBitmapPointer\n"
      "ldr x16, [x16, :lo12:sjCostModelBitmapPointer]\n"
      "lsr x17, x15, #9\n"
      "and x17, x17, #63\n"
      "ldr x16, [x16, x17, lsl #3]\n"
      "lsr x17, x15, #3\n"
      "lsr x16, x16, x17\n"
      "tbz x16, #0, 1f\n"
      "ret\n"
      "1: mov x0, #10\n"  // FAST_FAIL_GUARD_ICALL_CHECK_FAILURE
      "brk #0xF003\n");
}
#define SJ_GUARD_CHECK_DEFAULT sjGuardCheckCostModel
#else
#define SJ_GUARD_CHECK_DEFAULT sjGuardCheckNothing
#endif

// Read by the compiler's guard sequence before each indirect call. Constant for the library
// (it lies in read-only data), volatile because the loader writes it before the library runs.
void (*const volatile __guard_check_icall_fptr)() = SJ_GUARD_CHECK_DEFAULT;

// Values the linker gives as symbols: the guard's function table and its flags (zero, with
// empty tables, when the DLL is built without Control Flow Guard). Their addresses are the
// values.
extern const char __guard_fids_table, __guard_fids_count, __guard_flags;
extern const char __guard_iat_table, __guard_iat_count, __guard_longjmp_table, __guard_longjmp_count;

// IMAGE_LOAD_CONFIG_DIRECTORY64 as the current platform defines it, 0x140 bytes. The linker
// points the load configuration directory at _load_config_used and takes its size from the
// first field. Fields the library does not use are zero.
struct LoadConfigDirectory {
  uint32_t size;
  uint32_t timeDateStamp;
  uint16_t majorVersion, minorVersion;
  uint32_t globalFlagsClear, globalFlagsSet, criticalSectionDefaultTimeout;
  uint64_t deCommitFreeBlockThreshold, deCommitTotalFreeThreshold, lockPrefixTable, maximumAllocationSize;
  uint64_t virtualMemoryThreshold, processAffinityMask;
  uint32_t processHeapFlags;
  uint16_t csdVersion, dependentLoadFlags;
  uint64_t editList;
  const void* securityCookie;
  uint64_t seHandlerTable, seHandlerCount;
  const volatile void* guardCFCheckFunctionPointer;
  uint64_t guardCFDispatchFunctionPointer;
  const void* guardCFFunctionTable;
  const void* guardCFFunctionCount;
  // GuardFlags (4 bytes) and the first 4 bytes of the code integrity record (zero) as one
  // field: C++ can store a linker symbol's value in constant data only at pointer width.
  const void* guardFlags;
  uint8_t codeIntegrityRest[8];
  const void* guardAddressTakenIatEntryTable;
  const void* guardAddressTakenIatEntryCount;
  const void* guardLongJumpTargetTable;
  const void* guardLongJumpTargetCount;
  // From DynamicValueRelocTable to GuardMemcpyFunctionPointer: the fields of later platform
  // versions (dynamic relocations, hybrid metadata, return flow guard, hot patching, enclaves,
  // volatile metadata, exception-continuation targets, extended flow guard, memcpy guard).
  uint8_t laterFields[0x140 - 0xC0];
};
static_assert(offsetof(LoadConfigDirectory, securityCookie) == 0x58, "SecurityCookie offset");
static_assert(offsetof(LoadConfigDirectory, guardCFCheckFunctionPointer) == 0x70, "GuardCFCheckFunctionPointer offset");
static_assert(offsetof(LoadConfigDirectory, guardCFFunctionTable) == 0x80, "GuardCFFunctionTable offset");
static_assert(offsetof(LoadConfigDirectory, guardFlags) == 0x90, "GuardFlags offset");
static_assert(offsetof(LoadConfigDirectory, guardAddressTakenIatEntryTable) == 0xA0, "GuardAddressTakenIatEntryTable offset");
static_assert(offsetof(LoadConfigDirectory, guardLongJumpTargetTable) == 0xB0, "GuardLongJumpTargetTable offset");
static_assert(offsetof(LoadConfigDirectory, laterFields) == 0xC0, "DynamicValueRelocTable offset");
static_assert(sizeof(LoadConfigDirectory) == 0x140, "IMAGE_LOAD_CONFIG_DIRECTORY64 size");

extern const LoadConfigDirectory _load_config_used = {
    sizeof(LoadConfigDirectory), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    &__security_cookie, 0, 0,
    &__guard_check_icall_fptr, 0, &__guard_fids_table, &__guard_fids_count, &__guard_flags, {},
    &__guard_iat_table, &__guard_iat_count, &__guard_longjmp_table, &__guard_longjmp_count, {}};

}  // extern "C"
#endif
