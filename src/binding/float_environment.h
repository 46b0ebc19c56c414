// scenejobs binding: the library's own floating-point environment for the length of a job call.
//
// Every result is defined for round to nearest, ties to even, with subnormal inputs and
// results kept, NaNs propagated and no exception trapping. A host's workers may run with other
// settings (flush to zero is common in engines), so a job entry reads the caller's control
// register, sets the library's value where the two differ and gives the caller's value back
// when the job returns. The host calls that may leave the job (binding/leaving_calls.h) run in
// the caller's environment; every other host function runs in the library's and must return
// with the register as it found it.
//
// Status flags are never written: every switch keeps the flags the register holds at that
// moment, so after a job, returned or left, the worker has the flags it had raised before and
// those the job's arithmetic raised.
#pragma once
#include <stdint.h>

namespace sj {

#if defined(__x86_64__)

// MXCSR. The library's value sets round to nearest (RC 0), FTZ and DAZ off and every exception
// masked: the jobs make infinities and NaNs on purpose, and an unmasked exception would stop
// the process inside the library. The status flags are bits 5:0.
using FloatControl = uint32_t;
constexpr FloatControl libraryClearedBits = 0xE040u;  // FTZ (15), RC (14:13), DAZ (6)
constexpr FloatControl librarySetBits = 0x1F80u;      // the six exception masks (12:7)
constexpr FloatControl statusFlagBits = 0x3Fu;

inline FloatControl readFloatControl() {
  FloatControl value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}

inline void writeFloatControl(FloatControl value) { __asm__ volatile("ldmxcsr %0" : : "m"(value)); }

#elif defined(__aarch64__)

// FPCR. The library's value sets round to nearest (RMode 0) and clears FZ, DN and FZ16, the
// trap enables IDE, IXE, UFE, OFE, DZE and IOE (on a core that implements trapping, the jobs'
// deliberate infinities and NaNs would trap), and FIZ, AH and NEP (alternative handling, where
// the processor has it; reserved as zero where it has not). AHP (half-precision conversions,
// which the library does not use) stays as the caller has it. The status flags live in FPSR,
// which the library never writes.
using FloatControl = uint64_t;
// DN (25), FZ (24), RMode (23:22), FZ16 (19), IDE (15), IXE UFE OFE DZE IOE (12:8), NEP AH FIZ (2:0)
constexpr FloatControl libraryClearedBits = 0x03C89F07u;
constexpr FloatControl librarySetBits = 0;
constexpr FloatControl statusFlagBits = 0;

inline FloatControl readFloatControl() {
  FloatControl value;
  __asm__ volatile("mrs %0, fpcr" : "=r"(value));
  return value;
}

inline void writeFloatControl(FloatControl value) { __asm__ volatile("msr fpcr, %0" : : "r"(value)); }

#else
#error "the floating-point control register of this processor is not known"
#endif

// Writes the controls of `value` and keeps the status flags the register holds now.
inline void switchFloatControl(FloatControl value) {
  if constexpr (statusFlagBits != 0) value = (value & ~statusFlagBits) | (readFloatControl() & statusFlagBits);
  writeFloatControl(value);
}

inline FloatControl libraryFloatControl(FloatControl caller) {
  return (caller & ~libraryClearedBits) | librarySetBits;
}

// The caller's register as the job entry found it. The library keeps no state of its own while
// a job runs, so this value travels down the call chain, from the entry through the frames, the
// steps and the checked accesses, to the host calls that may leave the job. Each job function
// takes it by value and hands it on by reference to that copy: in the inlined frames and steps
// the reference is then an address in the job function's frame, which only the cold paths read,
// so the hot loops keep no register for it.
struct CallerEnvironment {
  FloatControl control;
};

// Holds the value `inside` from its construction to its end, and then `outside` again. When the
// two are equal, which is the case for a host in the default environment, it writes nothing.
class HeldFloatControl {
 public:
  HeldFloatControl(FloatControl outside, FloatControl inside) : outside_(outside), inside_(inside) {
    if (outside_ != inside_) switchFloatControl(inside_);
  }
  ~HeldFloatControl() {
    if (outside_ != inside_) switchFloatControl(outside_);
  }
  HeldFloatControl(const HeldFloatControl&) = delete;
  HeldFloatControl& operator=(const HeldFloatControl&) = delete;

 private:
  const FloatControl outside_;
  const FloatControl inside_;
};

// The library's environment for a job call, and the caller's again when it returns; the caller's
// value is read once.
class LibraryFloatEnvironment {
 public:
  LibraryFloatEnvironment() : caller_(readFloatControl()), held_(caller_, libraryFloatControl(caller_)) {}
  CallerEnvironment caller() const { return CallerEnvironment{caller_}; }

 private:
  const FloatControl caller_;
  const HeldFloatControl held_;
};

// The caller's environment around a host call that may leave the job (binding/leaving_calls.h),
// and the library's again if the call returns. Only these cold calls pay for switching.
class CallerFloatEnvironment {
 public:
  explicit CallerFloatEnvironment(const CallerEnvironment& caller)
      : held_(libraryFloatControl(caller.control), caller.control) {}

 private:
  const HeldFloatControl held_;
};

}  // namespace sj
