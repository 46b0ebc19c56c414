// The PE32+ loader of the substitute host: mapping, relocation, exports and protections of a
// small image built here, refusal of damaged or unsupported images, and the shipped DLL.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "guard_check.h"
#include "host.h"
#include "pe_loader.h"

namespace {

using namespace testhost;

// Layout of the small image: headers, .text, .data (a pointer to relocate and a .bss-like tail),
// .rdata with the export directory, .reloc. lld-link's export layout: ordinal base 0, slot 0 empty.
constexpr uint32_t peOffset = 0x80, optOffset = peOffset + 24, sectionTable = optOffset + 240;
constexpr uint32_t textRva = 0x1000, dataRva = 0x2000, rdataRva = 0x4000, relocRva = 0x5000;
// .data spans 0x2000 to 0x3800, so it ends in the middle of its second page and 0x3800 to 0x4000
// belongs to no section; the refusal cases use 0x3900 as an address between sections. .text has
// 0x10 bytes, of which the code fills 8, so the other 8 are mapped filler without a NUL.
constexpr uint32_t dataVirtualSize = 0x1800, textVirtualSize = 0x10;
constexpr uint64_t imageBase = 0x180000000;
// Reaches past the DLL name at 0x100, so the whole 0x120 bytes count as the export directory. An
// export address that falls inside that range is a forwarder, which is how the forwarded case is
// made by pointing "answer" at offset 0x100.
constexpr uint32_t exportDirSize = 0x120;
// Offsets of fields, for the refusal patches.
constexpr uint32_t machineAt = peOffset + 4, entryAt = optOffset + 16, dirCountAt = optOffset + 108;
constexpr uint32_t characteristicsAt = peOffset + 22, imageSizeAt = optOffset + 56;
// The directories start 112 bytes into a PE32+ optional header and take 8 bytes each, address
// first and size at +4. Directory 5, the relocations, is therefore at optOffset + 152.
inline uint32_t dirAt(int i) { return optOffset + 112 + 8 * i; }
// A section header takes 40 bytes. The patches use these fields of it: virtual size at +8, address
// at +12, raw size at +16, raw pointer at +20 and flags at +36.
inline uint32_t sectionAt(int i) { return sectionTable + 40 * i; }
constexpr uint32_t rdataFile = 0x800, relocFile = 0xA00, exportDirFile = rdataFile;

// aarch64: mov w0, #42; ret
constexpr uint32_t answerCode[2] = {0x52800540, 0xD65F03C0};

// The three writers copy the value in the host's byte order, so the image is right only on a
// little-endian host. memcpy allows unaligned offsets, but nothing checks the range: the field
// must fit inside the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(&b[at], &v, 8); }

// Builds an image that the loader must accept, from which the refusal and damage tests each start
// with a fresh copy. A change here must keep it valid, otherwise those cases could be refused for
// another reason than the one they patch in.
std::vector<uint8_t> smallImage() {
  // 0x400 bytes of headers and four raw sections of 0x200 bytes each. The last one ends exactly at
  // the end of the file, so cutting off even one byte leaves .reloc short.
  std::vector<uint8_t> b(0xC00, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, peOffset);
  std::memcpy(&b[peOffset], "PE\0\0", 4);
  put16(b, machineAt, 0xAA64);
  put16(b, peOffset + 6, 4);     // sections
  // 112 bytes of fixed fields and 16 directories of 8 bytes. The section table follows directly,
  // so this value, the directory count and the sectionTable constant must agree.
  put16(b, peOffset + 20, 240);  // optional header size
  // The refusal cases change one bit of this: 0x2023 marks the relocations as stripped, and 0x2020
  // is no longer an executable image.
  put16(b, characteristicsAt, 0x2022);
  put16(b, optOffset, 0x20B);
  put64(b, optOffset + 24, imageBase);
  put32(b, optOffset + 32, 0x1000);  // section alignment
  put32(b, optOffset + 36, 0x200);   // file alignment
  // The end of the last section rounded up to a page: .reloc starts at 0x5000 and takes 12 bytes,
  // which gives 0x6000. The cases beyond the image are measured against this limit.
  put32(b, imageSizeAt, 0x6000);
  // Covers the section table, which ends at 0x188 + 4 * 40 = 0x228. With 40 sections it would end
  // at 0x7C8, past this size, which is what the section table case relies on.
  put32(b, optOffset + 60, 0x400);  // size of headers
  put32(b, dirCountAt, 16);
  put32(b, dirAt(0), rdataRva);
  put32(b, dirAt(0) + 4, exportDirSize);
  put32(b, dirAt(5), relocRva);
  put32(b, dirAt(5) + 4, 12);
  // The flags decide the page rights that PagesGetTheirSectionsProtections expects: read and
  // execute for .text, read and write for .data, read only for the last two.
  struct {
    const char* name;
    uint32_t vsize, rva, rawSize, rawPtr, flags;
  } sections[4] = {{".text", textVirtualSize, textRva, 0x200, 0x400, 0x60000020},
                   {".data", dataVirtualSize, dataRva, 0x200, 0x600, 0xC0000040},
                   {".rdata", 0x200, rdataRva, 0x200, rdataFile, 0x40000040},
                   {".reloc", 12, relocRva, 0x200, relocFile, 0x42000040}};
  for (int i = 0; i < 4; ++i) {
    // Copied without a terminating NUL: the name field has 8 bytes, and the zeroed buffer pads the
    // shorter names.
    std::memcpy(&b[sectionAt(i)], sections[i].name, std::strlen(sections[i].name));
    put32(b, sectionAt(i) + 8, sections[i].vsize);
    put32(b, sectionAt(i) + 12, sections[i].rva);
    put32(b, sectionAt(i) + 16, sections[i].rawSize);
    put32(b, sectionAt(i) + 20, sections[i].rawPtr);
    put32(b, sectionAt(i) + 36, sections[i].flags);
  }
  // .text: the code, then file bytes past the virtual size that must not be mapped.
  std::memset(&b[0x400], 0xCC, 0x200);
  // Must come after the fill above, which would overwrite the code. The same order holds for .data
  // below.
  std::memcpy(&b[0x400], answerCode, 8);
  // .data: an absolute pointer to the code, a plain value, then filler up to the raw size.
  std::memset(&b[0x600], 0xAB, 0x200);
  // Holds the address that would be right at the preferred base. The relocation entry points here,
  // so after loading it must have moved by the distance between the real base and imageBase.
  put64(b, 0x600, imageBase + textRva);
  put64(b, 0x608, 0x1122334455667788);
  // .rdata: export directory, address table {0, answer, table}, names, ordinals, name strings.
  const uint32_t e = exportDirFile;
  put32(b, e + 12, rdataRva + 0x100);  // DLL name
  put32(b, e + 16, 0);                 // ordinal base
  // Three address slots but only two names, since slot 0 is empty. The three tables lie close
  // together: addresses at 0x30 to 0x3C, name pointers at 0x40 to 0x48, ordinals at 0x48 to 0x4C.
  put32(b, e + 20, 3);
  put32(b, e + 24, 2);
  put32(b, e + 28, rdataRva + 0x30);
  put32(b, e + 32, rdataRva + 0x40);
  put32(b, e + 36, rdataRva + 0x48);
  put32(b, e + 0x30, 0);
  put32(b, e + 0x34, textRva);
  put32(b, e + 0x38, dataRva + 8);
  put32(b, e + 0x40, rdataRva + 0x60);
  put32(b, e + 0x44, rdataRva + 0x68);
  // Name i uses ordinal entry i, which is an index into the address table: "answer" leads to slot
  // 1 and "table" to slot 2. An index of 3 is the first one past the table, as the ordinal case
  // tests.
  put16(b, e + 0x48, 1);
  put16(b, e + 0x4A, 2);
  // The lengths include the NUL, which the loader needs to find the end of a name. The names are
  // in ascending order, as the PE format requires of the name table.
  std::memcpy(&b[e + 0x60], "answer", 7);
  std::memcpy(&b[e + 0x68], "table", 6);
  std::memcpy(&b[e + 0x100], "small.dll", 10);
  // .reloc: one block for the .data page: a DIR64 entry at offset 0 and a padding entry.
  put32(b, relocFile, dataRva);
  // An 8-byte block header and two entries of 2 bytes. The size equals that of the directory, so a
  // block size of 16 overruns it, and a directory size of 15 leaves 3 bytes, too few for another
  // header.
  put32(b, relocFile + 4, 12);
  // The top four bits are the type and the low twelve the offset in the page: 0xA000 is type 10 at
  // offset 0, and the 0x3000 of the refusal case is type 3.
  put16(b, relocFile + 8, 0xA000);
  put16(b, relocFile + 10, 0);
  return b;
}

// Loads an image from memory and unloads it at the end of the scope, so a failed ASSERT does not
// leave it mapped. After a refusal image is null and error holds the message; the destructor still
// runs then, so unloadPeImage has to accept null.
struct Loaded {
  PeImage* image = nullptr;
  std::string error;
  explicit Loaded(const std::vector<uint8_t>& bytes) { image = loadPeImageFromMemory(bytes.data(), bytes.size(), error); }
  ~Loaded() { unloadPeImage(image); }
  // Works back from the address of "answer", which lies at the very start of .text. Valid only
  // after a successful load of the small image, so the tests assert on image first.
  uint8_t* base() const { return static_cast<uint8_t*>(findPeExport(image, "answer")) - textRva; }
};

// User-mode emulation lists guest code pages without "x" in /proc/self/maps, so there only the
// read and write rights are compared; the code tests show that the code pages run.
std::string masked(std::string rights) {
  // Expected and actual rights both pass through here, so the '?' compares equal on both sides.
  // The string must have at least three characters.
  if (std::getenv("SCENEJOBS_EMULATED") != nullptr) rights[2] = '?';
  return rights;
}

// The protection of the page holding p, as "rwx" with dashes, from /proc/self/maps.
std::string protectionOf(const void* p) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto address = reinterpret_cast<uintptr_t>(p);
  while (std::getline(maps, line)) {
    unsigned long long begin, end;
    char perms[5] = {};
    // The end address of a line is exclusive. The fourth character of the rights tells private
    // from shared mappings and is dropped, so "r-xp" becomes "r-x".
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) == 3 && address >= begin && address < end)
      return masked(std::string(perms, 3));
  }
  // Differs from every rights string the tests expect, so an address that is not mapped fails the
  // comparison.
  return "unmapped";
}

TEST(PeLoader, SmallImageIsMappedRelocatedAndExported) {
  Loaded l(smallImage());
  ASSERT_NE(l.image, nullptr) << l.error;
  uint8_t* base = l.base();
  EXPECT_EQ(std::memcmp(base + textRva, answerCode, 8), 0);
  // Slot 2 points to data, so this also shows that an export need not be code.
  EXPECT_EQ(findPeExport(l.image, "table"), base + dataRva + 8);
  EXPECT_EQ(findPeExport(l.image, "missing"), nullptr);
  EXPECT_EQ(findPeExport(l.image, ""), nullptr);  // the empty slot 0 is no export

  uint64_t pointer, plain;
  std::memcpy(&pointer, base + dataRva, 8);
  std::memcpy(&plain, base + dataRva + 8, 8);
  // Fails if the relocation was skipped while the image lies away from imageBase, because the
  // pointer would still hold 0x180001000.
  EXPECT_EQ(pointer, reinterpret_cast<uintptr_t>(base + textRva));
  EXPECT_EQ(plain, 0x1122334455667788u);
  // Raw data is copied up to the virtual size; the rest of the virtual size is zero.
  for (uint32_t i = textVirtualSize; i < 0x1000; ++i) ASSERT_EQ(base[textRva + i], 0) << i;
  // Starts at 16, after the relocated pointer and the plain value. The filler that follows shows
  // that the relocation touched nothing else in the raw data.
  for (uint32_t i = 16; i < 0x200; ++i) ASSERT_EQ(base[dataRva + i], 0xAB) << i;
  for (uint32_t i = 0x200; i < dataVirtualSize; ++i) ASSERT_EQ(base[dataRva + i], 0) << i;
}

TEST(PeLoader, PagesGetTheirSectionsProtections) {
  Loaded l(smallImage());
  ASSERT_NE(l.image, nullptr) << l.error;
  uint8_t* base = l.base();
  EXPECT_EQ(protectionOf(base), masked("r--"));
  EXPECT_EQ(protectionOf(base + textRva), masked("r-x"));
  EXPECT_EQ(protectionOf(base + dataRva), masked("rw-"));
  // The second page of .data has no bytes in the file at all, since the raw size is 0x200. It must
  // still be mapped writable.
  EXPECT_EQ(protectionOf(base + dataRva + 0x1000), masked("rw-"));
  // Protection works on whole pages, so the unused half page after .data gets the rights of .data.
  EXPECT_EQ(protectionOf(base + 0x3800), masked("rw-"));  // same page as the end of .data
  EXPECT_EQ(protectionOf(base + rdataRva), masked("r--"));
  EXPECT_EQ(protectionOf(base + relocRva), masked("r--"));
}

#if defined(__aarch64__)
TEST(PeLoader, SmallImageCodeRunsThroughExportAndRelocatedPointer) {
  Loaded l(smallImage());
  ASSERT_NE(l.image, nullptr) << l.error;
  EXPECT_EQ(reinterpret_cast<int (*)()>(findPeExport(l.image, "answer"))(), 42);
  int (*viaPointer)();
  // Calls the code through the pointer stored in .data, so a wrong relocation shows up as a jump
  // to a wrong address and not only as a wrong number.
  std::memcpy(&viaPointer, l.base() + dataRva, 8);
  EXPECT_EQ(viaPointer(), 42);
}
#endif

// One way to break a valid image. patch edits a copy of the whole file in place and may also
// resize it; error is searched for inside the loader's message, so the rest of the wording can
// change freely.
struct Refusal {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> patch;
  const char* error;  // a part of the expected message
};

TEST(PeLoader, RefusesUnsupportedAndMalformedImages) {
  // Several values sit just past a limit or wrap in 32 bits. A .data size of 0x2001 ends at
  // 0x4001, one byte into .rdata. A .reloc size of 0xFFFFF001 added to 0x5000 wraps to 0x4001,
  // which looks inside the image. An export directory at 0xFFFFFFF0 with size 0x40 wraps to 0x30.
  // A function count of 0x40000000 times 4 bytes wraps to 0. Checks done in 32 bits would let such
  // images through.
  const Refusal cases[] = {
      {"import directory", [](auto& b) { put32(b, dirAt(1), rdataRva + 0x180), put32(b, dirAt(1) + 4, 20); }, "imports"},
      {"import directory of size 0", [](auto& b) { put32(b, dirAt(1), rdataRva + 0x180); }, "imports"},
      {"delay imports", [](auto& b) { put32(b, dirAt(13) + 4, 32); }, "delay-load imports"},
      {"import address table", [](auto& b) { put32(b, dirAt(12), rdataRva + 0x180); }, "import address table"},
      {"TLS directory", [](auto& b) { put32(b, dirAt(9), rdataRva + 0x180), put32(b, dirAt(9) + 4, 40); }, "TLS"},
      {"entry point", [](auto& b) { put32(b, entryAt, textRva); }, "entry point"},
      {"x86-64 machine", [](auto& b) { put16(b, machineAt, 0x8664); }, "machine 0x8664 is not ARM64"},
      {"32-bit Arm machine", [](auto& b) { put16(b, machineAt, 0x1C4); }, "is not ARM64"},
      {"PE32 optional header", [](auto& b) { put16(b, optOffset, 0x10B); }, "not a PE32+"},
      {"no MZ", [](auto& b) { b[0] = 'X'; }, "no MZ"},
      {"PE offset beyond the file", [](auto& b) { put32(b, 0x3C, 0xFFFFFFF0); }, "no PE signature"},
      {"bad PE signature", [](auto& b) { b[peOffset + 2] = 1; }, "no PE signature"},
      {"relocations stripped", [](auto& b) { put16(b, characteristicsAt, 0x2023); }, "no base relocations"},
      {"not executable", [](auto& b) { put16(b, characteristicsAt, 0x2020); }, "not an executable"},
      {"optional header beyond the file", [](auto& b) { put16(b, peOffset + 20, 0xFFFF); }, "optional header"},
      {"seventeen directories", [](auto& b) { put32(b, dirCountAt, 17); }, "data directories"},
      {"image size 0", [](auto& b) { put32(b, imageSizeAt, 0); }, "image size"},
      {"huge image size", [](auto& b) { put32(b, imageSizeAt, 0xFFFFF000); }, "image size"},
      {"section alignment 3", [](auto& b) { put32(b, optOffset + 32, 3); }, "alignment"},
      {"no sections", [](auto& b) { put16(b, peOffset + 6, 0); }, "section count"},
      {"section table beyond the headers", [](auto& b) { put16(b, peOffset + 6, 40); }, "section table"},
      {"section raw data beyond the file", [](auto& b) { put32(b, sectionAt(1) + 20, 0xFFFFFF00); }, "raw data"},
      {"section beyond the image", [](auto& b) { put32(b, sectionAt(3) + 8, 0x2000); }, "outside the image"},
      {"section virtual size wraps", [](auto& b) { put32(b, sectionAt(3) + 8, 0xFFFFF001); }, "outside the image"},
      {"overlapping sections", [](auto& b) { put32(b, sectionAt(1) + 8, 0x2001); }, "overlaps"},
      {"misaligned section", [](auto& b) { put32(b, sectionAt(2) + 12, rdataRva + 8); }, "misaligned"},
      {"section over the headers", [](auto& b) { put32(b, sectionAt(0) + 12, 0); }, "overlaps"},
      {"writable code", [](auto& b) { put32(b, sectionAt(0) + 36, 0xE0000020); }, "writable and executable"},
      {"no export directory", [](auto& b) { put32(b, dirAt(0), 0), put32(b, dirAt(0) + 4, 0); }, "no export directory"},
      {"export directory wraps", [](auto& b) { put32(b, dirAt(0), 0xFFFFFFF0), put32(b, dirAt(0) + 4, 0x40); }, "outside the image"},
      {"export directory beyond the image", [](auto& b) { put32(b, dirAt(0), 0x5FF0); }, "outside the image"},
      {"exception directory beyond the image", [](auto& b) { put32(b, dirAt(3), 0x5F00), put32(b, dirAt(3) + 4, 0x200); }, "outside the image"},
      {"address table beyond the image", [](auto& b) { put32(b, exportDirFile + 28, 0x5FFC); }, "export tables"},
      {"huge function count", [](auto& b) { put32(b, exportDirFile + 20, 0x40000000); }, "export tables"},
      {"huge name count", [](auto& b) { put32(b, exportDirFile + 24, 0xFFFFFFFF); }, "export tables"},
      {"name beyond the image", [](auto& b) { put32(b, exportDirFile + 0x44, 0x7000); }, "export name 1"},
      {"name without NUL in its section", [](auto& b) { put32(b, exportDirFile + 0x44, textRva + 8); }, "export name 1"},
      {"name between sections", [](auto& b) { put32(b, exportDirFile + 0x44, 0x3900); }, "export name 1"},
      {"ordinal beyond the table", [](auto& b) { put16(b, exportDirFile + 0x4A, 3); }, "ordinal index 3"},
      {"export between sections", [](auto& b) { put32(b, exportDirFile + 0x34, 0x3900); }, "outside the sections"},
      {"forwarded export", [](auto& b) { put32(b, exportDirFile + 0x34, rdataRva + 0x100); }, "forwarded"},
      {"relocation directory beyond the image", [](auto& b) { put32(b, dirAt(5) + 4, 0x2000); }, "outside the image"},
      {"relocation block larger than the directory", [](auto& b) { put32(b, relocFile + 4, 16); }, "block size"},
      {"relocation block size 4", [](auto& b) { put32(b, relocFile + 4, 4); }, "block size"},
      {"truncated relocation block", [](auto& b) { put32(b, dirAt(5) + 4, 15); }, "truncated"},
      {"relocation of another type", [](auto& b) { put16(b, relocFile + 8, 0x3000); }, "type 3"},
      {"relocation beyond the sections", [](auto& b) { put32(b, relocFile, 0x3000), put16(b, relocFile + 8, 0xAFFC); }, "outside the sections"},
      {"relocation beyond the image", [](auto& b) { put32(b, relocFile, 0xFFFFF000); }, "outside the sections"},
      {"file cut inside the headers", [](auto& b) { b.resize(0x100); }, "optional header"},
      {"file cut inside a section", [](auto& b) { b.resize(0xA10); }, "raw data"},
  };
  for (const Refusal& c : cases) {
    std::vector<uint8_t> bytes = smallImage();
    c.patch(bytes);
    Loaded l(bytes);
    EXPECT_EQ(l.image, nullptr) << c.name;
    // Checking the message as well as the null image shows that the intended check refused it, not
    // an earlier one that happened to fail.
    EXPECT_NE(l.error.find(c.error), std::string::npos) << c.name << ": " << l.error;
  }
}

// Damaged headers and tables must be refused or loaded, never read out of bounds (the sanitizer
// build catches any stray read).
TEST(PeLoader, SurvivesRandomDamageAndTruncation) {
  const std::vector<uint8_t> good = smallImage();
  // The largest size tried is 3066 of 3072 bytes, so each cut takes away at least part of the raw
  // data of .reloc and none of the files may load.
  for (size_t size = 0; size < good.size(); size += 7) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + size);
    Loaded l(cut);
    EXPECT_EQ(l.image, nullptr) << size;
  }
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 random(12345);
  // Damage goes only where the loader reads structure: the headers up to the end of the section
  // table at 0x228, the export directory with its tables and name strings, and the one relocation
  // block. Each region gets 1000 of the 3000 rounds.
  const uint32_t regions[][2] = {{0, 0x230}, {exportDirFile, exportDirFile + 0x80}, {relocFile, relocFile + 12}};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = good;
    const auto& r = regions[round % 3];
    for (int k = 0; k < 3; ++k) bytes[r[0] + random() % (r[1] - r[0])] = static_cast<uint8_t>(random());
    Loaded l(bytes);
    // Damage may hit bytes that do not matter, so a successful load is allowed here. Only a
    // refusal has something to check: it must give a reason.
    if (l.image == nullptr) {
      EXPECT_FALSE(l.error.empty());
    }
  }
}

// "burst.initialize", then each job's binder, statics initialiser and entry by kind.
std::vector<std::string> libraryExports() {
  std::vector<std::string> names{"burst.initialize"};
  // The last prefix is empty because a job's entry is exported under the bare id.
  for (const char* prefix : {"burst.initialize.externals.", "burst.initialize.statics.", ""})
    for (const char* id : testhost::moduleIds) names.push_back(prefix + std::string(id));
  return names;
}

// The DLL SCENEJOBS_DLL names, or the one built with Control Flow Guard beside it.
std::string shippedDllPath(bool guarded = false) {
  const char* path = std::getenv("SCENEJOBS_DLL");
  if (path == nullptr || *path == 0) return "";
  const std::string shipped = path;
  // Replaces the file name and keeps the directory. For a path without a slash, rfind returns npos
  // and adding 1 wraps to 0, so the result is the bare file name, relative to the working
  // directory.
  return guarded ? shipped.substr(0, shipped.rfind('/') + 1) + "scenejobs_cfg.dll" : shipped;
}

std::vector<uint8_t> shippedDll(bool guarded = false) {
  const std::string path = shippedDllPath(guarded);
  if (path.empty()) return {};
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(PeLoader, ShippedDllExportsThirteenFunctionsInItsCode) {
  const std::vector<uint8_t> dll = shippedDll();
  if (dll.empty()) GTEST_SKIP() << "SCENEJOBS_DLL is not set";
  std::string error;
  PeImage* image = loadPeImage(std::getenv("SCENEJOBS_DLL"), error);
  ASSERT_NE(image, nullptr) << error;
  const std::vector<std::string> names = libraryExports();
  ASSERT_EQ(names.size(), size_t{SCENEJOBS_EXPORT_COUNT});
  for (const std::string& name : names) {
    const void* p = findPeExport(image, name.c_str());
    ASSERT_NE(p, nullptr) << name;
    // An export table entry could point anywhere in the image; the rights of its page show that it
    // leads to code.
    EXPECT_EQ(protectionOf(p), masked("r-x")) << name;
  }
  EXPECT_EQ(findPeExport(image, "burst_abort"), nullptr);  // a host function, never exported
  unloadPeImage(image);
}

// The file offset of an image offset of the DLL, through its section table.
uint32_t fileOffset(const std::vector<uint8_t>& dll, uint32_t rva) {
  uint32_t pe;
  uint16_t sections, optionalSize;
  std::memcpy(&pe, &dll[0x3C], 4);
  std::memcpy(&sections, &dll[pe + 6], 2);
  std::memcpy(&optionalSize, &dll[pe + 20], 2);
  for (uint16_t i = 0; i < sections; ++i) {
    uint32_t s[4];  // virtual size, virtual address, raw size, raw pointer
    std::memcpy(s, &dll[pe + 24 + optionalSize + 40 * i + 8], 16);
    // Compares with the raw size, not the virtual size, because the zero-filled tail of a section
    // has no bytes in the file. The first test keeps the subtraction from wrapping.
    if (rva >= s[1] && rva - s[1] < s[2]) return s[3] + (rva - s[1]);
  }
  // Offset 0 holds the MZ header and never section data, so 0 can stand for not found; the caller
  // asserts on it.
  return 0;
}

// Whether the DLL's headers ask for Control Flow Guard (GUARD_CF in its DLL characteristics).
bool asksForGuard(const std::vector<uint8_t>& dll) {
  uint32_t pe;
  uint16_t characteristics;
  std::memcpy(&pe, &dll[0x3C], 4);
  // The 24 bytes are the 4-byte signature and the 20-byte file header; the field lies 70 bytes
  // into the optional header.
  std::memcpy(&characteristics, &dll[pe + 24 + 70], 2);
  return (characteristics & 0x4000) != 0;
}

// As the platform's loader: away from the preferred base, the stack cookie random in its low 48
// bits, and the guard check installed only in a DLL built with Control Flow Guard (always
// scenejobs_cfg.dll, scenejobs.dll as configured), which lets through the DLL's exports.
TEST(PeLoader, ShippedDllIsMappedAndSetUpAsThePlatformDoes) {
  for (const bool cfgBuild : {false, true}) {
    const std::string variable = shippedDllPath(cfgBuild);
    const std::vector<uint8_t> dll = shippedDll(cfgBuild);
    if (dll.empty()) GTEST_SKIP() << "SCENEJOBS_DLL is not set";
    const bool guarded = asksForGuard(dll);
    // The guarded build must ask for the guard, while the plain one may do either. The checks
    // below follow the flag read from the headers, not the file name.
    EXPECT_TRUE(guarded || !cfgBuild) << variable;
    std::string error;
    PeImage* image = loadPeImage(variable, error);
    ASSERT_NE(image, nullptr) << error;
    // At the preferred base all relocations would be by zero, and errors in them would go
    // unnoticed.
    EXPECT_NE(reinterpret_cast<uintptr_t>(peImageBase(image)), pePreferredBase(image)) << variable;
    const uint64_t* cookie = peSecurityCookie(image);
    ASSERT_NE(cookie, nullptr) << variable;
    EXPECT_NE(*cookie, 0x00002B992DDFA232u) << variable;
    EXPECT_NE(*cookie, 0u) << variable;
    EXPECT_EQ(*cookie >> 48, 0u) << variable;
    EXPECT_EQ(peGuardInstalled(image), guarded) << variable;
    for (const std::string& name : libraryExports())
      EXPECT_EQ(guardAllows(findPeExport(image, name.c_str())), guarded) << variable << " " << name;
    unloadPeImage(image);
  }
}

TEST(PeLoader, GuardCheckEndsTheProcessAtAnUnknownTarget) {
  int known = 0;
  // Only the address matters: the check looks it up among the registered targets and the test
  // never calls it, so a local variable will do.
  allowGuardTarget(&known);
  const uint64_t before = guardChecks();
  testhost_guardCheckTarget(&known);
  EXPECT_EQ(guardChecks(), before + 1);
  // The address of before was never registered. The death test runs the statement in a child
  // process, so the test process survives the abort.
  EXPECT_DEATH(testhost_guardCheckTarget(&before), "is not a call target of the library or the host");
}

TEST(PeLoader, ShippedDllPatchedIsRefused) {
  const std::vector<uint8_t> dll = shippedDll();
  if (dll.empty()) GTEST_SKIP() << "SCENEJOBS_DLL is not set";
  uint32_t pe, opt, loadConfigRva;
  std::memcpy(&pe, &dll[0x3C], 4);
  // The offsets come from the DLL's own headers, because the constants above describe only the
  // small image.
  opt = pe + 24;
  std::memcpy(&loadConfigRva, &dll[opt + 112 + 8 * 10], 4);
  // Directory 10 gives the load configuration as an image offset, but the patches edit the file,
  // so it has to be translated first.
  const uint32_t loadConfig = fileOffset(dll, loadConfigRva);
  ASSERT_NE(loadConfig, 0u);
  // Checks the refusals again on real linker output, and adds two that the small image cannot show
  // because it has no load configuration: a size field that disagrees with the directory entry,
  // and a cookie address that does not lead to writable data. The lambdas capture the offsets by
  // reference and run within this test.
  const Refusal cases[] = {
      {"import directory", [&](auto& b) { put32(b, opt + 112 + 8, 0x4000), put32(b, opt + 112 + 12, 20); }, "imports"},
      {"TLS directory", [&](auto& b) { put32(b, opt + 112 + 72, 0x4000), put32(b, opt + 112 + 76, 40); }, "TLS"},
      {"entry point", [&](auto& b) { put32(b, opt + 16, 0x1000); }, "entry point"},
      {"x86-64 machine", [&](auto& b) { put16(b, pe + 4, 0x8664); }, "not ARM64"},
      {"load configuration size", [&](auto& b) { put32(b, loadConfig, 0x138); }, "differs from its directory"},
      {"security cookie in the code", [&](auto& b) { put64(b, loadConfig + 0x58, 0x180001000); }, "not in a writable section"},
  };
  for (const Refusal& c : cases) {
    std::vector<uint8_t> bytes = dll;
    c.patch(bytes);
    Loaded l(bytes);
    EXPECT_EQ(l.image, nullptr) << c.name;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << c.name << ": " << l.error;
  }
}

}  // namespace
