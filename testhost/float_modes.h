// Substitute host engine: the floating-point environments an engine may run its workers in.
// The host sets one on the worker before each call of a job entry and its own again after it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testhost {

// The worker's control register: MXCSR on x86_64, FPCR on aarch64.
inline uint64_t readFloatControl() {
#if defined(__x86_64__)
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
#elif defined(__aarch64__)
  uint64_t value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return value;
#endif
}

inline void writeFloatControl(uint64_t value) {
#if defined(__x86_64__)
  const uint32_t low = static_cast<uint32_t>(value);
  __asm__ volatile("ldmxcsr %0" : : "m"(low));
#elif defined(__aarch64__)
  __asm__ volatile("msr fpcr, %0" : : "r"(value));
#endif
}

// The worker's sticky status flags: MXCSR's bits 5:0 on x86_64, FPSR's cumulative bits on
// aarch64 (IDC 7, IXC UFC OFC DZC IOC 4:0).
inline uint64_t readFloatStatus() {
#if defined(__x86_64__)
  return readFloatControl() & 0x3Fu;
#elif defined(__aarch64__)
  uint64_t value;
  __asm__ volatile("mrs %0, fpsr" : "=r"(value));
  return value & 0x9Fu;
#endif
}

inline void writeFloatStatus(uint64_t flags) {
#if defined(__x86_64__)
  writeFloatControl((readFloatControl() & ~uint64_t{0x3F}) | flags);
#elif defined(__aarch64__)
  __asm__ volatile("msr fpsr, %0" : : "r"(flags));
#endif
}

// A mode: the register with `clear` cleared and `set` set.
struct FloatMode {
  const char* name;
  uint64_t clear, set;
  uint64_t applied(uint64_t value) const { return (value & ~clear) | set; }
};

// The modes of this processor; the first leaves the register as it is.
inline const std::vector<FloatMode>& floatModes() {
#if defined(__x86_64__)
  constexpr uint64_t ftz = 1u << 15, daz = 1u << 6, rounding = 3u << 13, invalidMask = 1u << 7, allMasks = 0x3Fu << 7;
  static const std::vector<FloatMode> modes = {
      {"default", 0, 0},
      {"ftz-daz", 0, ftz | daz},
      {"ftz", 0, ftz},
      {"daz", 0, daz},
      {"down", rounding, 1u << 13},
      {"up", rounding, 2u << 13},
      {"toward-zero", rounding, 3u << 13},
      {"ftz-daz-up", rounding, ftz | daz | 2u << 13},
      // Every exception unmasked but inexact, underflow and denormal, which nearly every
      // operation raises: an overflow, a division by zero or an invalid operation would trap.
      {"traps", allMasks, allMasks & ~(invalidMask | 1u << 9 | 1u << 10)},
      // Every exception unmasked, inexact too: any library code that ran in this mode would trap.
      {"all-traps", allMasks, 0},
  };
#elif defined(__aarch64__)
  constexpr uint64_t fz = 1u << 24, dn = 1u << 25, fz16 = 1u << 19, rounding = 3u << 22;
  static const std::vector<FloatMode> modes = {
      {"default", 0, 0},
      {"fz", 0, fz},
      {"fz-dn", 0, fz | dn},
      {"dn", 0, dn},
      {"fz16", 0, fz16},
      {"down", rounding, 2u << 22},
      {"up", rounding, 1u << 22},
      {"toward-zero", rounding, 3u << 22},
      {"fz-dn-down", rounding, fz | dn | 2u << 22},
      // The trap enables IDE and IXE to IOE. A core without trapping (and qemu) keeps them as
      // zero, and the mode is then the default one.
      {"traps", 0, 0x9F00u},
  };
#endif
  return modes;
}

// The mode that SCENEJOBS_HOST_FLOAT_MODE names, or the first; null for a name not known here.
inline const FloatMode* floatModeFromEnvironment() {
  const char* name = std::getenv("SCENEJOBS_HOST_FLOAT_MODE");
  if (name == nullptr || *name == '\0') return &floatModes()[0];
  for (const FloatMode& mode : floatModes())
    if (std::strcmp(mode.name, name) == 0) return &mode;
  return nullptr;
}

}  // namespace testhost
