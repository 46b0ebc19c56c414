// Substitute host engine for scenejobs: the Control Flow Guard check it installs in a DLL.
#include "guard_check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace testhost {
namespace {

std::mutex guardMutex;
std::vector<const void*> allowedTargets;
std::atomic<uint64_t> checks{0};
bool logging = false;
std::vector<const void*> logged;

}  // namespace

void allowGuardTarget(const void* target) {
  std::lock_guard<std::mutex> lock(guardMutex);
  if (std::find(allowedTargets.begin(), allowedTargets.end(), target) == allowedTargets.end())
    allowedTargets.push_back(target);
}

bool guardAllows(const void* target) {
  std::lock_guard<std::mutex> lock(guardMutex);
  return std::find(allowedTargets.begin(), allowedTargets.end(), target) != allowedTargets.end();
}

uint64_t guardChecks() { return checks.load(); }

void logGuardTargets(bool on) {
  std::lock_guard<std::mutex> lock(guardMutex);
  logging = on;
  logged.clear();
}

std::vector<const void*> loggedGuardTargets() {
  std::lock_guard<std::mutex> lock(guardMutex);
  std::vector<const void*> out;
  out.swap(logged);
  return out;
}

extern "C" void testhost_guardCheckTarget(const void* target) {
  checks.fetch_add(1);
  {
    std::lock_guard<std::mutex> lock(guardMutex);
    if (std::find(allowedTargets.begin(), allowedTargets.end(), target) != allowedTargets.end()) {
      if (logging) logged.push_back(target);
      return;
    }
  }
  std::fprintf(stderr, "guard check: %p is not a call target of the library or the host\n", target);
  __builtin_trap();  // the platform's check ends the process with a fail-fast
}

#if defined(__aarch64__)
// The guard's calling convention: the target in x15; x0 to x8 and q0 to q7 (the argument
// registers and the indirect result register) come back unchanged, beside the callee-saved
// ones. The C++ check may change x9 to x18, which the convention lets it.
extern "C" void testhost_guardCheck();
__asm__(R"(
  .text
  .p2align 2
  .globl testhost_guardCheck
  .type testhost_guardCheck, %function
testhost_guardCheck:
  stp x29, x30, [sp, #-224]!
  mov x29, sp
  stp x0, x1, [sp, #16]
  stp x2, x3, [sp, #32]
  stp x4, x5, [sp, #48]
  stp x6, x7, [sp, #64]
  stp x8, x15, [sp, #80]
  stp q0, q1, [sp, #96]
  stp q2, q3, [sp, #128]
  stp q4, q5, [sp, #160]
  stp q6, q7, [sp, #192]
  mov x0, x15
  bl testhost_guardCheckTarget
  ldp q6, q7, [sp, #192]
  ldp q4, q5, [sp, #160]
  ldp q2, q3, [sp, #128]
  ldp q0, q1, [sp, #96]
  ldp x8, x15, [sp, #80]
  ldp x6, x7, [sp, #64]
  ldp x4, x5, [sp, #48]
  ldp x2, x3, [sp, #32]
  ldp x0, x1, [sp, #16]
  ldp x29, x30, [sp], #224
  ret
  .size testhost_guardCheck, .-testhost_guardCheck
)");
void* guardCheckEntry() { return reinterpret_cast<void*>(&testhost_guardCheck); }
#else
// The DLL's code runs only on aarch64; elsewhere the loader still installs an address.
void* guardCheckEntry() { return reinterpret_cast<void*>(&testhost_guardCheckTarget); }
#endif

}  // namespace testhost
