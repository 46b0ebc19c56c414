// Substitute host engine for scenejobs: the Control Flow Guard check it installs in a DLL
// built with the guard, as the platform's loader installs its own.
#pragma once
#include <cstdint>
#include <vector>

namespace testhost {

// Targets the check lets through: the loader adds the library's own functions (the DLL's
// guard function table), the resolver each host function it hands out. Any other target ends
// the process, as the platform's check does.
void allowGuardTarget(const void* target);
bool guardAllows(const void* target);

// What the loader puts in the DLL's check pointer. On aarch64 an entry that keeps the
// registers the guard's calling convention keeps (x0 to x8, q0 to q7), the target in x15.
void* guardCheckEntry();

// Every check made, and while logging is on the targets in order.
uint64_t guardChecks();
void logGuardTargets(bool on);
std::vector<const void*> loggedGuardTargets();  // and clears the log

// The check itself, which the entry calls: counts, logs, refuses unknown targets.
extern "C" void testhost_guardCheckTarget(const void* target);

}  // namespace testhost
