// Substitute host engine for scenejobs: the virtual unwinder for the Windows ARM64 build, and on
// aarch64 the assembly that records registers at the calls between host and library.
//
// Each .pdata entry names a function and either packs its unwind data into one word or points
// at an .xdata record with a list of unwind codes. The codes describe the prolog in reverse, so
// running them in order undoes it. The unwinder starts only from calls: every address it sees
// is a return address, which lies in a function's body (or at the first instruction of an
// epilog, whose codes undo what the prolog's do), so it always runs the prolog's codes in full.
#include "arm64_unwind.h"

#include <cstring>

#include "pe_loader.h"

namespace testhost {
namespace {

constexpr int fp = 10, lr = 11;  // x29 and x30 in Arm64Registers::x
constexpr int maxFrames = 64;

class Unwinder {
 public:
  Unwinder(const Arm64Image& image, uint64_t stackLow, uint64_t stackHigh)
      : image_(image), stackLow_(stackLow), stackHigh_(stackHigh) {}

  // Undoes frames while the return address lies in the image; false with error() on a fault.
  bool run(Arm64Registers& r) {
    if (!findExceptionDirectory()) return false;
    for (int frame = 0; inImage(r.x[lr]); ++frame) {
      const uint64_t rva = r.x[lr] - reinterpret_cast<uintptr_t>(image_.base);
      if (frame == maxFrames) return fail("more than " + std::to_string(maxFrames) + " frames");
      const Arm64Registers before = r;
      if (!unwindFrame(rva, r)) {
        error_ = "frame " + std::to_string(frame) + ", return address at RVA " + hex(rva) + ": " + error_;
        return false;
      }
      if (r.sp < before.sp || (r.sp == before.sp && r.x[lr] == before.x[lr]))
        return fail("frame " + std::to_string(frame) + " at RVA " + hex(rva) + " does not unwind");
    }
    return true;
  }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& message) {
    error_ = message;
    return false;
  }
  bool inImage(uint64_t address) const {
    const auto base = reinterpret_cast<uintptr_t>(image_.base);
    return address >= base && address - base < image_.size;
  }
  uint32_t imageWord(uint64_t rva) const {
    uint32_t v;
    std::memcpy(&v, image_.base + rva, 4);
    return v;
  }
  // A saved register: only the library's frames, between the two calls, may be read.
  bool load(uint64_t address, uint64_t& value) {
    if (address < stackLow_ || address > stackHigh_ || stackHigh_ - address < 8)
      return fail("reads " + hex(address) + ", outside the library's frames");
    std::memcpy(&value, reinterpret_cast<const void*>(address), 8);
    return true;
  }

  bool findExceptionDirectory() {
    if (!within(0x3C, 4, image_.size)) return fail("no PE header");
    const uint64_t optional = uint64_t{imageWord(0x3C)} + 24;
    constexpr uint64_t exceptionEntry = 112 + 3 * 8;  // data directory 3 of a PE32+ header
    if (!within(optional, exceptionEntry + 8, image_.size) || imageWord(optional + 108) < 4)
      return fail("no exception directory");
    pdata_ = imageWord(optional + exceptionEntry);
    pdataSize_ = imageWord(optional + exceptionEntry + 4);
    if (!within(pdata_, pdataSize_, image_.size) || pdataSize_ % 8 != 0) return fail("bad exception directory");
    return true;
  }

  // The function's length from its packed word or its .xdata header; 0 if the record is bad.
  uint64_t functionLength(uint32_t unwindWord) const {
    if ((unwindWord & 3) != 0) return ((unwindWord >> 2) & 0x7FF) * 4;
    return within(unwindWord, 4, image_.size) ? (imageWord(unwindWord) & 0x3FFFF) * 4ull : 0;
  }

  bool unwindFrame(uint64_t returnRva, Arm64Registers& r) {
    // The call is the instruction before the return address: that is the function to undo.
    const uint64_t callRva = returnRva - 4;
    for (uint64_t at = pdata_; at < uint64_t{pdata_} + pdataSize_; at += 8) {
      const uint32_t begin = imageWord(at), unwindWord = imageWord(at + 4);
      if (callRva < begin || callRva - begin >= functionLength(unwindWord)) continue;
      const uint64_t offset = returnRva - begin;
      switch (unwindWord & 3) {
        case 0: return unwindFull(unwindWord, offset, r);
        case 3: return fail("reserved .pdata flag 3");
        default: return unwindPacked(unwindWord, r);
      }
    }
    return fail("no .pdata entry holds it");
  }

  bool unwindFull(uint32_t xdata, uint64_t offset, Arm64Registers& r) {
    const uint32_t header = imageWord(xdata);
    if ((header >> 18) & 3) return fail("unknown .xdata version");
    const bool singleEpilog = (header >> 21) & 1;
    uint64_t epilogs = (header >> 22) & 0x1F, codeWords = header >> 27;
    uint64_t at = uint64_t{xdata} + 4;
    if (epilogs == 0 && codeWords == 0) {  // counts too large for the header are in the next word
      if (!within(at, 4, image_.size)) return fail("truncated .xdata");
      const uint32_t extension = imageWord(at);
      epilogs = extension & 0xFFFF;
      codeWords = (extension >> 16) & 0xFF;
      at += 4;
    }
    if (!singleEpilog) at += 4 * epilogs;  // the epilog scopes
    if (!within(at, 4 * codeWords, image_.size)) return fail("truncated .xdata");
    uint64_t prologInstructions = 0;
    if (!runCodes(at, at + 4 * codeWords, r, prologInstructions)) return false;
    if (offset < 4 * prologInstructions) return fail("return address inside the prolog");
    return true;
  }

  // Runs unwind codes up to the end code; each code stands for one prolog instruction.
  bool runCodes(uint64_t at, uint64_t end, Arm64Registers& r, uint64_t& instructions) {
    int pendingPairs = 0;  // save_next codes, each one more pair for the pair save after them
    for (;; ++instructions) {
      if (at >= end) return fail("unwind codes without an end code");
      const uint8_t op = image_.base[at];
      const uint64_t length = op < 0xC0 ? 1 : op < 0xE0 ? 2 : op == 0xE0 ? 4 : op == 0xE2 ? 2 : 1;
      if (end - at < length) return fail("truncated unwind code " + hex(op));
      uint32_t c = 0;
      for (uint64_t i = 0; i < length; ++i) c = c << 8 | image_.base[at + i];
      at += length;
      const bool pairSave = (op >= 0x20 && op < 0x40) || (op >= 0xC8 && op < 0xD0) || (op >= 0xD8 && op < 0xDC);
      if (pendingPairs != 0 && !pairSave && op != 0xE6) return fail("save_next before " + hex(c));
      const uint64_t z6 = c & 0x3F, z5 = c & 0x1F;
      bool ok = true;
      uint64_t popped = 0;  // the stack pointer update of a pre-indexed store
      if (op == 0xE4) {  // end
        return true;
      } else if (op < 0x20) {  // alloc_s
        r.sp += (c & 0x1F) * 16;
      } else if (op < 0x40) {  // save_r19r20_x: stp x19, x20, [sp, #-z*8]!
        ok = restoreX(r, 0, 2 + 2 * pendingPairs, r.sp);
        popped = z5 * 8;
      } else if (op < 0x80) {  // save_fplr: stp x29, lr, [sp, #z*8]
        ok = restoreX(r, fp, 2, r.sp + z6 * 8);
      } else if (op < 0xC0) {  // save_fplr_x: stp x29, lr, [sp, #-(z+1)*8]!
        ok = restoreX(r, fp, 2, r.sp);
        popped = (z6 + 1) * 8;
      } else if (op < 0xC8) {  // alloc_m
        r.sp += (c & 0x7FF) * 16;
      } else if (op < 0xCC) {  // save_regp: stp x(19+x), x(20+x), [sp, #z*8]
        ok = restoreX(r, (c >> 6) & 0xF, 2 + 2 * pendingPairs, r.sp + z6 * 8);
      } else if (op < 0xD0) {  // save_regp_x
        ok = restoreX(r, (c >> 6) & 0xF, 2 + 2 * pendingPairs, r.sp);
        popped = (z6 + 1) * 8;
      } else if (op < 0xD4) {  // save_reg: str x(19+x), [sp, #z*8]
        ok = restoreX(r, (c >> 6) & 0xF, 1, r.sp + z6 * 8);
      } else if (op < 0xD6) {  // save_reg_x: str x(19+x), [sp, #-(z+1)*8]!
        ok = restoreX(r, (c >> 5) & 0xF, 1, r.sp);
        popped = (z5 + 1) * 8;
      } else if (op < 0xD8) {  // save_lrpair: stp x(19+2x), lr, [sp, #z*8]
        ok = restoreX(r, 2 * ((c >> 6) & 7), 1, r.sp + z6 * 8) && restoreX(r, lr, 1, r.sp + z6 * 8 + 8);
      } else if (op < 0xDA) {  // save_fregp: stp d(8+x), d(9+x), [sp, #z*8]
        ok = restoreD(r, (c >> 6) & 7, 2 + 2 * pendingPairs, r.sp + z6 * 8);
      } else if (op < 0xDC) {  // save_fregp_x
        ok = restoreD(r, (c >> 6) & 7, 2 + 2 * pendingPairs, r.sp);
        popped = (z6 + 1) * 8;
      } else if (op < 0xDE) {  // save_freg: str d(8+x), [sp, #z*8]
        ok = restoreD(r, (c >> 6) & 7, 1, r.sp + z6 * 8);
      } else if (op == 0xDE) {  // save_freg_x: str d(8+x), [sp, #-(z+1)*8]!
        ok = restoreD(r, (c >> 5) & 7, 1, r.sp);
        popped = (z5 + 1) * 8;
      } else if (op == 0xE0) {  // alloc_l
        r.sp += (c & 0xFFFFFF) * 16;
      } else if (op == 0xE1) {  // set_fp: mov x29, sp
        r.sp = r.x[fp];
      } else if (op == 0xE2) {  // add_fp: add x29, sp, #x*8
        r.sp = r.x[fp] - (c & 0xFF) * 8;
      } else if (op == 0xE3 || op == 0xFC) {  // nop; pac_sign_lr, whose signature nothing checks here
      } else if (op == 0xE6) {  // save_next
        ++pendingPairs;
        continue;
      } else {  // alloc_z, end_c, save_any_reg and the custom and reserved codes: not made for the library
        return fail("unsupported unwind code " + hex(c));
      }
      if (!ok) return false;
      r.sp += popped;
      pendingPairs = 0;
    }
  }

  // Registers x(19+first) onward (x29, x30 as 10, 11), count of them from consecutive slots.
  bool restoreX(Arm64Registers& r, uint64_t first, uint64_t count, uint64_t address) {
    if (first + count > 12) return fail("saves a register beyond x30");
    for (uint64_t i = 0; i < count; ++i)
      if (!load(address + 8 * i, r.x[first + i])) return false;
    return true;
  }
  bool restoreD(Arm64Registers& r, uint64_t first, uint64_t count, uint64_t address) {
    if (first + count > 8) return fail("saves a register beyond d15");
    for (uint64_t i = 0; i < count; ++i)
      if (!load(address + 8 * i, r.d[first + i])) return false;
    return true;
  }

  // Packed unwind data stands for a canonical frame: the integer registers from x19 (and lr
  // when CR is 1) at the bottom of the save area, d8 onward above them, the homed arguments on
  // top; below the save area the locals, with the frame record <x29, lr> at their bottom and
  // x29 pointing at it for a chained frame (CR 2 or 3).
  bool unwindPacked(uint32_t w, Arm64Registers& r) {
    const uint64_t regF = (w >> 13) & 7, regI = (w >> 16) & 0xF, homed = (w >> 20) & 1, cr = (w >> 21) & 3;
    const uint64_t frameSize = uint64_t{w >> 23} * 16;
    const uint64_t intBytes = 8 * regI + (cr == 1 ? 8 : 0);
    const uint64_t floatBytes = regF != 0 ? 8 * (regF + 1) : 0;
    const uint64_t saveBytes = (intBytes + floatBytes + 64 * homed + 15) & ~uint64_t{15};
    const bool chained = cr >= 2;
    if (regI > 10 || frameSize < saveBytes || (chained && frameSize - saveBytes < 16))
      return fail("malformed packed unwind data " + hex(w));
    if (chained) {
      r.sp = r.x[fp];
      if (!restoreX(r, fp, 2, r.sp)) return false;
    }
    r.sp += frameSize - saveBytes;
    if (!restoreX(r, 0, regI, r.sp) || (cr == 1 && !restoreX(r, lr, 1, r.sp + 8 * regI)) ||
        (regF != 0 && !restoreD(r, 0, regF + 1, r.sp + intBytes)))
      return false;
    r.sp += saveBytes;
    return true;
  }

  Arm64Image image_;
  uint64_t stackLow_, stackHigh_;
  uint32_t pdata_ = 0, pdataSize_ = 0;
  std::string error_;
};

}  // namespace

std::string checkUnwind(const Arm64Image& image, const Arm64Registers& atHostCall, const Arm64Registers& atImageCall) {
  Arm64Registers r = atHostCall;
  Unwinder unwinder(image, atHostCall.sp, atImageCall.sp);
  if (!unwinder.run(r)) return unwinder.error();
  std::string differences;
  auto compare = [&](const std::string& name, uint64_t got, uint64_t expected) {
    if (got != expected)
      differences += (differences.empty() ? "" : ", ") + name + " " + hex(got) + " instead of " + hex(expected);
  };
  for (int i = 0; i < 12; ++i)
    compare(i == fp ? "fp" : i == lr ? "return address" : "x" + std::to_string(19 + i), r.x[i], atImageCall.x[i]);
  compare("sp", r.sp, atImageCall.sp);
  for (int i = 0; i < 8; ++i) compare("d" + std::to_string(8 + i), r.d[i], atImageCall.d[i]);
  return differences.empty() ? "" : "unwound to " + differences;
}

#if defined(__aarch64__)
// One entry that captures the registers at its call in an Arm64Registers on its stack and
// calls `target` with it as the argument in register `argument`.
#define TESTHOST_CAPTURING_ENTRY(name, target, argument) \
  ".globl " #name "\n"                                   \
  ".type " #name ", %function\n"                         \
  ".p2align 2\n" #name ":\n"                             \
  ".cfi_startproc\n"                                     \
  "sub sp, sp, #176\n"                                   \
  ".cfi_def_cfa_offset 176\n"                            \
  "stp x19, x20, [sp, #0]\n"                             \
  "stp x21, x22, [sp, #16]\n"                            \
  "stp x23, x24, [sp, #32]\n"                            \
  "stp x25, x26, [sp, #48]\n"                            \
  "stp x27, x28, [sp, #64]\n"                            \
  "stp x29, x30, [sp, #80]\n"                            \
  ".cfi_offset 30, -88\n"                                \
  "add x9, sp, #176\n"                                   \
  "str x9, [sp, #96]\n"                                  \
  "stp d8, d9, [sp, #104]\n"                             \
  "stp d10, d11, [sp, #120]\n"                           \
  "stp d12, d13, [sp, #136]\n"                           \
  "stp d14, d15, [sp, #152]\n"                           \
  "mov " #argument ", sp\n"                              \
  "bl " #target "\n"                                     \
  "ldr x30, [sp, #88]\n"                                 \
  ".cfi_restore 30\n"                                    \
  "add sp, sp, #176\n"                                   \
  ".cfi_def_cfa_offset 0\n"                              \
  "ret\n"                                                \
  ".cfi_endproc\n"                                       \
  ".size " #name ", .-" #name "\n"

asm(".text\n"
    TESTHOST_CAPTURING_ENTRY(testhost_abortEntry, testhost_abortAfterEntry, x2)
    TESTHOST_CAPTURING_ENTRY(testhost_checkReadEntry, testhost_checkReadAfterEntry, x1)
    TESTHOST_CAPTURING_ENTRY(testhost_checkWriteEntry, testhost_checkWriteAfterEntry, x1));

// The frame keeps the host's x29, x30, x19-x28 and d8-d15 while the export runs with the
// values from *atCall.
asm(R"(
  .text
  .globl testhost_callRecorded
  .type testhost_callRecorded, %function
  .p2align 2
testhost_callRecorded:
  .cfi_startproc
  stp x29, x30, [sp, #-160]!
  .cfi_def_cfa_offset 160
  .cfi_offset 29, -160
  .cfi_offset 30, -152
  mov x29, sp
  stp x19, x20, [sp, #16]
  stp x21, x22, [sp, #32]
  stp x23, x24, [sp, #48]
  stp x25, x26, [sp, #64]
  stp x27, x28, [sp, #80]
  stp d8, d9, [sp, #96]
  stp d10, d11, [sp, #112]
  stp d12, d13, [sp, #128]
  stp d14, d15, [sp, #144]
  .cfi_offset 19, -144
  .cfi_offset 20, -136
  .cfi_offset 21, -128
  .cfi_offset 22, -120
  .cfi_offset 23, -112
  .cfi_offset 24, -104
  .cfi_offset 25, -96
  .cfi_offset 26, -88
  .cfi_offset 27, -80
  .cfi_offset 28, -72
  .cfi_offset 72, -64
  .cfi_offset 73, -56
  .cfi_offset 74, -48
  .cfi_offset 75, -40
  .cfi_offset 76, -32
  .cfi_offset 77, -24
  .cfi_offset 78, -16
  .cfi_offset 79, -8
  ldp x19, x20, [x0, #0]
  ldp x21, x22, [x0, #16]
  ldp x23, x24, [x0, #32]
  ldp x25, x26, [x0, #48]
  ldp x27, x28, [x0, #64]
  ldp d8, d9, [x0, #104]
  ldp d10, d11, [x0, #120]
  ldp d12, d13, [x0, #136]
  ldp d14, d15, [x0, #152]
  adr x9, 1f
  stp x29, x9, [x0, #80]
  mov x9, sp
  str x9, [x0, #96]
  mov x9, x1
  mov x0, x2
  mov x1, x3
  mov x2, x4
  mov x3, x5
  mov w4, w6
  blr x9
1:
  ldp x19, x20, [sp, #16]
  ldp x21, x22, [sp, #32]
  ldp x23, x24, [sp, #48]
  ldp x25, x26, [sp, #64]
  ldp x27, x28, [sp, #80]
  ldp d8, d9, [sp, #96]
  ldp d10, d11, [sp, #112]
  ldp d12, d13, [sp, #128]
  ldp d14, d15, [sp, #144]
  ldp x29, x30, [sp], #160
  .cfi_def_cfa_offset 0
  ret
  .cfi_endproc
  .size testhost_callRecorded, .-testhost_callRecorded
)");
#endif

}  // namespace testhost
