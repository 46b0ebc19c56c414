// The DLL's virtual unwinder on hand-made unwind data: the packed records and the unwind codes
// that the library's failure paths do not reach. Each case runs a prolog forward on a small
// stack, as the function's code would, and the unwinder must undo it back to the caller's
// registers; a table of damaged records must be reported, not followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arm64_unwind.h"

namespace testhost {
namespace {

// Registers by number: x19 to x30 are 0 to 11 as in Arm64Registers::x, d8 to d15 are 12 to 19.
constexpr int x(int n) { return n - 19; }
constexpr int d(int n) { return 12 + n - 8; }
constexpr int fp = x(29), lr = x(30);

uint64_t& reg(Arm64Registers& r, int n) { return n < 12 ? r.x[n] : r.d[n - 12]; }

// One prolog instruction: moves sp by `move` (a pre-indexed store, or a plain sp update when
// nothing is stored), then stores `regs` from sp + offset up, or sets x29 to sp + offset.
struct Step {
  int64_t move;
  std::vector<int> regs;
  int64_t offset = 0;
  bool setsFp = false;
};
Step store(int64_t move, std::vector<int> regs, int64_t offset = 0) { return {move, std::move(regs), offset}; }
Step allocate(int64_t bytes) { return {-bytes, {}}; }
Step setFp(int64_t offset = 0) { return {0, {}, offset, true}; }

// The function lies at RVA 0x100 with 64 instructions, its .pdata entry at 0x800, its .xdata at 0x900.
constexpr uint32_t functionRva = 0x100, pdataRva = 0x800, xdataRva = 0x900;

uint32_t packed(uint32_t regF, uint32_t regI, uint32_t homed, uint32_t cr, uint32_t frameBytes) {
  return 1 | 64 << 2 | regF << 13 | regI << 16 | homed << 20 | cr << 21 | (frameBytes / 16) << 23;
}

// A full record of the 64-instruction function: its header (with the counts in the extension
// word if asked), `scopes` epilog scope words, then the codes.
std::vector<uint8_t> full(std::vector<uint8_t> codes, uint32_t scopes = 0, bool extended = false) {
  const uint32_t codeWords = static_cast<uint32_t>(codes.size() + 3) / 4;
  std::vector<uint32_t> words;
  if (extended) {
    words = {64, scopes | codeWords << 16};
  } else {
    words = {64 | scopes << 22 | codeWords << 27};
  }
  for (uint32_t i = 0; i < scopes; ++i) words.push_back(60 | 0xE4u << 22);
  codes.resize(4 * codeWords, 0xE3);
  std::vector<uint8_t> bytes(4 * words.size());
  std::memcpy(bytes.data(), words.data(), bytes.size());
  bytes.insert(bytes.end(), codes.begin(), codes.end());
  return bytes;
}

struct Image {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x1000);

  // unwindWord: a packed .pdata word, or 0 for the .xdata record `record`.
  Image(uint32_t unwindWord, const std::vector<uint8_t>& record) {
    put(0x3C, 0x40);
    const uint32_t optional = 0x40 + 24;
    put(optional + 108, 16);
    put(optional + 112 + 24, pdataRva);
    put(optional + 112 + 28, 8);
    put(pdataRva, functionRva);
    put(pdataRva + 4, unwindWord != 0 ? unwindWord : xdataRva);
    std::copy(record.begin(), record.end(), bytes.begin() + xdataRva);
  }
  void put(uint32_t rva, uint32_t v) { std::memcpy(bytes.data() + rva, &v, 4); }
  Arm64Image view() const { return {bytes.data(), bytes.size()}; }
  uint64_t address(uint32_t rva) const { return reinterpret_cast<uintptr_t>(bytes.data()) + rva; }
};

struct Frame {
  std::vector<uint64_t> stack = std::vector<uint64_t>(1024);
  Arm64Registers caller{}, atHostCall{};

  // The caller's registers, then the prolog run forward and a body that clobbers every saved
  // register, moves sp by `dynamicBytes` more and calls the host from RVA 0x17C.
  Frame(const Image& image, const std::vector<Step>& prolog, uint64_t dynamicBytes = 0) {
    for (int n = 0; n < 20; ++n) reg(caller, n) = 0xC0DE000000000000ull + n;
    caller.x[lr] = 0x1234;  // outside the image: the host
    caller.sp = reinterpret_cast<uintptr_t>(stack.data() + stack.size());
    Arm64Registers r = caller;
    for (const Step& s : prolog) {
      r.sp += s.move;
      if (s.setsFp) r.x[fp] = r.sp + s.offset;
      for (size_t i = 0; i < s.regs.size(); ++i)
        std::memcpy(reinterpret_cast<void*>(r.sp + s.offset + 8 * i), &reg(r, s.regs[i]), 8);
      for (int n : s.regs) reg(r, n) = 0xBAD0000000000000ull + n;
    }
    r.sp -= dynamicBytes;
    r.x[lr] = image.address(functionRva + 0x80);
    atHostCall = r;
  }
};

struct UnwindCase {
  const char* name;
  uint32_t packedWord;  // 0: the full record
  std::vector<uint8_t> record;
  std::vector<Step> prolog;
  uint64_t dynamicBytes = 0;
};

TEST(Arm64Unwind, UndoesPackedAndFullPrologs) {
  const UnwindCase cases[] = {
      {"packed, frame record only", packed(0, 0, 0, 3, 16), {}, {store(-16, {fp, lr}), setFp()}},
      {"packed, x19-x21, d8-d9 and locals under a frame record",
       packed(1, 3, 0, 3, 96),
       {},
       {store(-48, {x(19), x(20)}), store(0, {x(21)}, 16), store(0, {d(8), d(9)}, 24), store(-48, {fp, lr}), setFp()},
       32},
      {"packed, unchained with lr beside x19-x20, homed arguments",
       packed(0, 2, 1, 1, 128),
       {},
       {store(-96, {x(19), x(20)}), store(0, {lr}, 16), allocate(32)}},
      {"full: pre-indexed saves, save_next, save_lrpair, alloc_m and alloc_l",
       0,
       full({0xE3, 0xE0, 0x00, 0x00, 0x10, 0xC1, 0x00, 0x83, 0xD6, 0xC0, 0x01, 0xDA, 0x41, 0xDE, 0x61, 0xE6, 0xCC,
             0x43, 0xD4, 0x01, 0xE4}),
       {store(-16, {x(19)}), store(-32, {x(20), x(21)}), store(0, {x(22), x(23)}, 16), store(-16, {d(11)}),
        store(-16, {d(9), d(10)}), allocate(16), store(0, {x(25), lr}), store(-32, {fp, lr}), allocate(4096),
        allocate(256), {0, {}}}},
      {"full: set_fp undoes a dynamic allocation; epilog scopes skipped",
       0,
       full({0xE1, 0x81, 0xDC, 0x42, 0xD2, 0x43, 0x02, 0xE4}, 2),
       {allocate(32), store(0, {x(28)}, 24), store(0, {d(9)}, 16), store(-16, {fp, lr}), setFp()},
       48},
      {"full: add_fp and save_fregp with save_next; counts in the extension word",
       0,
       full({0xE2, 0x02, 0x42, 0x02, 0xE6, 0xD8, 0x06, 0x2A, 0xE4}, 1, true),
       {store(-80, {x(19), x(20)}), store(0, {d(8), d(9)}, 48), store(0, {d(10), d(11)}, 64), allocate(32),
        store(0, {fp, lr}, 16), setFp(16)},
       16},
  };
  for (const auto& c : cases) {
    const Image image(c.packedWord, c.record);
    const Frame frame(image, c.prolog, c.dynamicBytes);
    EXPECT_EQ(checkUnwind(image.view(), frame.atHostCall, frame.caller), "") << c.name;
  }
}

TEST(Arm64Unwind, ReportsDamagedData) {
  const struct {
    const char* name;
    uint32_t packedWord;
    std::vector<uint8_t> record;
    const char* error;
  } cases[] = {
      {"a save above the caller's stack pointer", 0, full({0x7F, 0xE4}), "outside the library's frames"},
      {"a code the library's compiler does not make", 0, full({0xE5, 0xE4}), "unsupported unwind code 0xe5"},
      {"save_next before a single register", 0, full({0xE6, 0xD0, 0x00, 0xE4}), "save_next before"},
      {"no end code", 0, full({0x01, 0x01, 0x01, 0x01}), "without an end code"},
      {"a register beyond x30", 0, full({0xCA, 0xC0, 0xE4}), "beyond x30"},
      {"a packed frame smaller than its save area", packed(0, 4, 0, 0, 16), {}, "malformed packed unwind data"},
  };
  for (const auto& c : cases) {
    const Image image(c.packedWord, c.record);
    const Frame frame(image, {allocate(64)});
    EXPECT_NE(checkUnwind(image.view(), frame.atHostCall, frame.caller).find(c.error), std::string::npos) << c.name;
  }

  const Image image(packed(0, 0, 0, 3, 16), {});
  Frame frame(image, {store(-16, {fp, lr}), setFp()});
  frame.atHostCall.x[lr] = image.address(0x300);
  EXPECT_NE(checkUnwind(image.view(), frame.atHostCall, frame.caller).find("no .pdata entry"), std::string::npos);
}

}  // namespace
}  // namespace testhost
