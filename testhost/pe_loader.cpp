// Substitute host engine for scenejobs: a loader for the Windows ARM64 build of the library.
//
// The image is outside input: every offset, RVA and size is checked against the file or the
// image before it is used, with 64-bit arithmetic so that no sum can wrap. Only what the
// library needs is supported: no imports, no TLS, no entry point, DIR64 base relocations.
//
// The mapped code is called directly: the library's functions are not variadic, and for them
// the Windows ARM64 and Linux AAPCS64 conventions agree (arguments, results, callee-saved
// x19-x29, d8-d15). Windows reserves x18 for its thread block; the library's code neither reads
// nor writes it, and Linux code treats it as a scratch register, so neither side relies on it.
#include "pe_loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "guard_check.h"

namespace testhost {

struct PeImage {
  uint8_t* base = nullptr;
  size_t mappedSize = 0;
  std::vector<std::pair<std::string, uint32_t>> exports;  // name, RVA
  uint64_t preferredBase = 0;
  uint64_t* securityCookie = nullptr;
  bool guardInstalled = false;
};

namespace {

constexpr uint16_t machineArm64 = 0xAA64;
constexpr uint16_t optionalMagicPe32Plus = 0x20B;
constexpr uint16_t fileExecutableImage = 0x0002;
constexpr uint16_t fileRelocsStripped = 0x0001;
constexpr uint32_t sectionExecute = 0x20000000;
constexpr uint32_t sectionRead = 0x40000000;
constexpr uint32_t sectionWrite = 0x80000000;
constexpr uint32_t maxImageSize = 256u << 20;  // far above the library's size; bounds a hostile header
constexpr uint32_t maxSections = 96;
constexpr uint16_t dllGuardCf = 0x4000;
constexpr uint64_t defaultSecurityCookie = 0x00002B992DDFA232;
constexpr uint32_t guardCfInstrumented = 0x100;
// Load configuration fields (IMAGE_LOAD_CONFIG_DIRECTORY64) the loader reads.
constexpr uint32_t loadConfigSecurityCookie = 0x58, loadConfigGuardCheck = 0x70, loadConfigGuardTable = 0x80,
                   loadConfigGuardCount = 0x88, loadConfigGuardFlags = 0x90;

enum Directory { exportDir = 0, importDir = 1, exceptionDir = 3, relocDir = 5, tlsDir = 9, loadConfigDir = 10, boundImportDir = 11,
                 iatDir = 12, delayImportDir = 13, clrDir = 14 };

template <typename T>
T readAt(const uint8_t* data, uint64_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

struct Section {
  char name[9];
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
};

struct DataDirectory {
  uint32_t rva, size;
};

// Reads and validates headers from the file bytes, then maps and relocates into `image`.
class Loader {
 public:
  Loader(const uint8_t* data, size_t size, std::string& error) : data_(data), size_(size), error_(error) {}

  PeImage* load() {
    if (!readHeaders() || !readSections() || !checkDirectories()) return nullptr;
    auto* image = new PeImage;
    if (!map(*image) || !relocate(*image) || !applyLoadConfig(*image) || !readExports(*image) || !protect(*image)) {
      unloadPeImage(image);
      return nullptr;
    }
    return image;
  }

 private:
  bool fail(const std::string& message) {
    error_ = message;
    return false;
  }

  bool readHeaders() {
    if (size_ < 0x40 || data_[0] != 'M' || data_[1] != 'Z') return fail("not a PE image: no MZ header");
    const uint64_t pe = readAt<uint32_t>(data_, 0x3C);
    if (!within(pe, 24, size_) || std::memcmp(data_ + pe, "PE\0\0", 4) != 0)
      return fail("not a PE image: no PE signature at " + hex(pe));
    const uint16_t machine = readAt<uint16_t>(data_, pe + 4);
    if (machine != machineArm64) return fail("machine " + hex(machine) + " is not ARM64 (0xaa64)");
    sectionCount_ = readAt<uint16_t>(data_, pe + 6);
    const uint16_t optionalSize = readAt<uint16_t>(data_, pe + 20);
    const uint16_t characteristics = readAt<uint16_t>(data_, pe + 22);
    if ((characteristics & fileExecutableImage) == 0) return fail("not an executable image");
    relocsStripped_ = (characteristics & fileRelocsStripped) != 0;

    const uint64_t opt = pe + 24;
    if (optionalSize < 112 || !within(opt, optionalSize, size_)) return fail("optional header truncated");
    if (readAt<uint16_t>(data_, opt) != optionalMagicPe32Plus) return fail("not a PE32+ image");
    entryPoint_ = readAt<uint32_t>(data_, opt + 16);
    imageBase_ = readAt<uint64_t>(data_, opt + 24);
    dllCharacteristics_ = readAt<uint16_t>(data_, opt + 70);
    sectionAlignment_ = readAt<uint32_t>(data_, opt + 32);
    fileAlignment_ = readAt<uint32_t>(data_, opt + 36);
    imageSize_ = readAt<uint32_t>(data_, opt + 56);
    headersSize_ = readAt<uint32_t>(data_, opt + 60);
    const uint32_t directoryCount = readAt<uint32_t>(data_, opt + 108);
    if (directoryCount > 16 || 112 + 8ull * directoryCount > optionalSize)
      return fail("bad number of data directories " + std::to_string(directoryCount));
    for (uint32_t i = 0; i < directoryCount; ++i)
      directories_[i] = DataDirectory{readAt<uint32_t>(data_, opt + 112 + 8 * i), readAt<uint32_t>(data_, opt + 116 + 8 * i)};

    if (entryPoint_ != 0) return fail("image has an entry point at " + hex(entryPoint_) + "; none may run on load");
    auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
    if (!powerOfTwo(sectionAlignment_) || !powerOfTwo(fileAlignment_) || fileAlignment_ > sectionAlignment_)
      return fail("bad section or file alignment");
    if (imageSize_ == 0 || imageSize_ > maxImageSize) return fail("bad image size " + hex(imageSize_));
    if (headersSize_ == 0 || headersSize_ > imageSize_ || headersSize_ > size_) return fail("bad size of headers");
    sectionTable_ = opt + optionalSize;
    if (sectionCount_ == 0 || sectionCount_ > maxSections) return fail("bad section count " + std::to_string(sectionCount_));
    if (!within(sectionTable_, 40ull * sectionCount_, headersSize_)) return fail("section table outside the headers");
    return true;
  }

  bool readSections() {
    uint64_t end = (uint64_t{headersSize_} + sectionAlignment_ - 1) & ~uint64_t{sectionAlignment_ - 1};
    for (uint32_t i = 0; i < sectionCount_; ++i) {
      const uint64_t at = sectionTable_ + 40ull * i;
      Section s{};
      std::memcpy(s.name, data_ + at, 8);
      s.virtualSize = readAt<uint32_t>(data_, at + 8);
      s.virtualAddress = readAt<uint32_t>(data_, at + 12);
      s.rawSize = readAt<uint32_t>(data_, at + 16);
      s.rawPointer = readAt<uint32_t>(data_, at + 20);
      s.characteristics = readAt<uint32_t>(data_, at + 36);
      const std::string name = std::string("section ") + s.name;
      const uint64_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (s.virtualAddress % sectionAlignment_ != 0 || s.virtualAddress < end)
        return fail(name + " is misaligned, overlaps another or the headers");
      if (!within(s.virtualAddress, span, imageSize_)) return fail(name + " lies outside the image");
      if (s.rawSize != 0 && !within(s.rawPointer, s.rawSize, size_)) return fail(name + " raw data lies outside the file");
      if ((s.characteristics & sectionWrite) && (s.characteristics & sectionExecute))
        return fail(name + " is both writable and executable");
      end = s.virtualAddress + span;
      sections_.push_back(s);
    }
    return true;
  }

  bool checkDirectories() {
    const struct {
      Directory index;
      const char* what;
    } refused[] = {{importDir, "imports"}, {delayImportDir, "delay-load imports"}, {boundImportDir, "bound imports"},
                   {iatDir, "an import address table"}, {tlsDir, "a TLS directory (TLS callbacks or thread data)"},
                   {clrDir, "a managed runtime header"}};
    for (const auto& r : refused)
      if (directories_[r.index].rva != 0 || directories_[r.index].size != 0)
        return fail(std::string("image has ") + r.what + "; the library must import nothing");
    for (int i = 0; i < 16; ++i)
      if (i != 4 && !within(directories_[i].rva, directories_[i].size, imageSize_))  // 4: file offsets
        return fail("data directory " + std::to_string(i) + " lies outside the image");
    if (directories_[exportDir].size < 40) return fail("image has no export directory");
    if (relocsStripped_) return fail("image has no base relocations and cannot be mapped away from its base");
    return true;
  }

  bool map(PeImage& image) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    image.mappedSize = (size_t{imageSize_} + page - 1) & ~(page - 1);
    void* base = mmap(nullptr, image.mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      image.mappedSize = 0;
      return fail("cannot reserve " + std::to_string(imageSize_) + " bytes for the image");
    }
    // Never at the preferred base, as the platform's address space layout randomisation does
    // not put it there either: the base relocations are always applied.
    if (reinterpret_cast<uintptr_t>(base) == imageBase_) {
      void* other = mmap(nullptr, image.mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      munmap(base, image.mappedSize);
      if (other == MAP_FAILED) {
        image.mappedSize = 0;
        return fail("cannot reserve " + std::to_string(imageSize_) + " bytes for the image");
      }
      base = other;
    }
    image.base = static_cast<uint8_t*>(base);
    image.preferredBase = imageBase_;
    std::memcpy(image.base, data_, headersSize_);
    // The rest of every section (.bss, or virtual size beyond raw data) stays zero from mmap.
    for (const Section& s : sections_) {
      const uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      const uint32_t copied = s.rawSize < span ? s.rawSize : span;
      if (copied != 0) std::memcpy(image.base + s.virtualAddress, data_ + s.rawPointer, copied);
    }
    return true;
  }

  bool relocate(PeImage& image) {
    const DataDirectory d = directories_[relocDir];
    const uint64_t delta = reinterpret_cast<uintptr_t>(image.base) - imageBase_;  // wraps by design
    uint64_t at = 0;
    while (at < d.size) {
      if (d.size - at < 8) return fail("truncated base relocation block");
      const uint32_t pageRva = readAt<uint32_t>(image.base, d.rva + at);
      const uint32_t blockSize = readAt<uint32_t>(image.base, d.rva + at + 4);
      if (blockSize < 8 || blockSize % 2 != 0 || blockSize > d.size - at) return fail("bad base relocation block size");
      for (uint64_t e = at + 8; e < at + blockSize; e += 2) {
        const uint16_t entry = readAt<uint16_t>(image.base, d.rva + e);
        const uint32_t type = entry >> 12;
        const uint64_t target = uint64_t{pageRva} + (entry & 0xFFF);
        if (type == 0) continue;  // padding
        if (type != 10) return fail("unsupported base relocation type " + std::to_string(type));
        if (!insideSection(target, 8))
          return fail("base relocation at " + hex(target) + " lies outside the sections");
        const uint64_t value = readAt<uint64_t>(image.base, target) + delta;
        std::memcpy(image.base + target, &value, 8);
      }
      at += blockSize;
    }
    return true;
  }

  // What the platform's loader takes from the load configuration: it gives the stack cookie a
  // random value while the cookie still holds its default, and for an image built with Control
  // Flow Guard installs its check and lets through the image's own call targets, the ones in
  // the guard's function table. Runs after relocation, so addresses in the directory are the
  // mapped ones.
  bool applyLoadConfig(PeImage& image) {
    const DataDirectory d = directories_[loadConfigDir];
    if (d.size == 0) {
      if (dllCharacteristics_ & dllGuardCf) return fail("image asks for Control Flow Guard but has no load configuration");
      return true;
    }
    if (d.size < 4 || !insideSection(d.rva, d.size)) return fail("load configuration lies outside the sections");
    const uint32_t size = readAt<uint32_t>(image.base, d.rva);
    if (size != d.size) return fail("load configuration size " + hex(size) + " differs from its directory's " + hex(d.size));
    auto field = [&](uint32_t offset) { return offset + 8 <= size ? readAt<uint64_t>(image.base, d.rva + offset) : 0; };
    // The image offset of a mapped address of `length` bytes inside a section; 0 if none.
    auto rvaOf = [&](uint64_t address, uint64_t length) -> uint64_t {
      const uint64_t rva = address - reinterpret_cast<uintptr_t>(image.base);  // wraps for addresses below
      return address != 0 && rva < imageSize_ && insideSection(rva, length) ? rva : 0;
    };

    if (const uint64_t address = field(loadConfigSecurityCookie)) {
      const uint64_t rva = rvaOf(address, 8);
      if (rva == 0 || !(sectionOf(rva)->characteristics & sectionWrite))
        return fail("security cookie at " + hex(address) + " is not in a writable section");
      if (readAt<uint64_t>(image.base, rva) == defaultSecurityCookie) {
        const uint64_t cookie = newSecurityCookie();
        std::memcpy(image.base + rva, &cookie, 8);
      }
      image.securityCookie = reinterpret_cast<uint64_t*>(image.base + rva);
    }

    const uint32_t guardFlags = size >= loadConfigGuardFlags + 4 ? readAt<uint32_t>(image.base, d.rva + loadConfigGuardFlags) : 0;
    if (!(dllCharacteristics_ & dllGuardCf)) return true;
    if (!(guardFlags & guardCfInstrumented))
      return fail("image asks for Control Flow Guard but its load configuration does not mark its code instrumented");
    const uint64_t slot = rvaOf(field(loadConfigGuardCheck), 8);
    if (slot == 0) return fail("guard check pointer lies outside the sections");
    const uint64_t count = field(loadConfigGuardCount);
    const uint64_t stride = 4 + (guardFlags >> 28);  // each RVA, then as many bytes of flags
    const uint64_t table = count != 0 ? rvaOf(field(loadConfigGuardTable), count * stride) : 0;
    if (count != 0 && (count > imageSize_ || table == 0)) return fail("guard function table lies outside the sections");
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t target = readAt<uint32_t>(image.base, table + i * stride);
      const Section* s = sectionOf(target);
      if (s == nullptr || !(s->characteristics & sectionExecute))
        return fail("guard function table entry " + hex(target) + " is not in code");
      allowGuardTarget(image.base + target);
    }
    void* check = guardCheckEntry();
    std::memcpy(image.base + slot, &check, 8);
    image.guardInstalled = true;
    return true;
  }

  // As the platform makes it: random, the top 16 bits clear, neither zero nor the default.
  static uint64_t newSecurityCookie() {
    std::random_device random;
    for (;;) {
      const uint64_t cookie = ((uint64_t{random()} << 32) | random()) & 0x0000FFFFFFFFFFFFull;
      if (cookie != 0 && cookie != defaultSecurityCookie) return cookie;
    }
  }

  const Section* sectionOf(uint64_t rva) const {
    for (const Section& s : sections_) {
      const uint64_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span) return &s;
    }
    return nullptr;
  }

  // Bytes from `rva` to the end of the section that holds it; 0 outside every section.
  uint64_t sectionRemaining(uint64_t rva) const {
    for (const Section& s : sections_) {
      const uint64_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (rva >= s.virtualAddress && rva - s.virtualAddress < span) return span - (rva - s.virtualAddress);
    }
    return 0;
  }
  bool insideSection(uint64_t rva, uint64_t length) const { return length <= sectionRemaining(rva) && length != 0; }

  // Reads a NUL-terminated name at `rva`, which must end inside the section that holds it.
  bool readName(const PeImage& image, uint32_t rva, std::string& name) {
    const uint64_t room = sectionRemaining(rva);
    const void* nul = room != 0 ? std::memchr(image.base + rva, 0, room) : nullptr;
    if (nul == nullptr) return false;
    name.assign(reinterpret_cast<const char*>(image.base + rva), static_cast<const uint8_t*>(nul) - (image.base + rva));
    return true;
  }

  // Names map to ordinal-table values, which are indices into the address table (not biased
  // by the ordinal base); slots with RVA 0 are unused and skipped.
  bool readExports(PeImage& image) {
    const DataDirectory d = directories_[exportDir];
    const uint8_t* dir = image.base + d.rva;
    const uint32_t functionCount = readAt<uint32_t>(dir, 20);
    const uint32_t nameCount = readAt<uint32_t>(dir, 24);
    const uint32_t functions = readAt<uint32_t>(dir, 28);
    const uint32_t names = readAt<uint32_t>(dir, 32);
    const uint32_t ordinals = readAt<uint32_t>(dir, 36);
    if (!within(functions, 4ull * functionCount, imageSize_) || !within(names, 4ull * nameCount, imageSize_) ||
        !within(ordinals, 2ull * nameCount, imageSize_))
      return fail("export tables lie outside the image");
    for (uint32_t i = 0; i < nameCount; ++i) {
      std::string name;
      if (!readName(image, readAt<uint32_t>(image.base, names + 4ull * i), name))
        return fail("export name " + std::to_string(i) + " lies outside the image");
      const uint16_t index = readAt<uint16_t>(image.base, ordinals + 2ull * i);
      if (index >= functionCount) return fail("export " + name + " has ordinal index " + std::to_string(index) + " beyond the table");
      const uint32_t rva = readAt<uint32_t>(image.base, functions + 4ull * index);
      if (rva == 0) continue;
      if (rva >= d.rva && rva - d.rva < d.size) return fail("export " + name + " is forwarded to another library");
      if (!insideSection(rva, 4)) return fail("export " + name + " lies outside the sections");
      image.exports.emplace_back(std::move(name), rva);
    }
    return true;
  }

  // Headers read-only, each section as its flags say, gaps inaccessible. Where sections share
  // a host page (alignment below the page size) the page gets the union of their rights.
  bool protect(PeImage& image) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<int> rights(image.mappedSize / page, PROT_NONE);
    for (size_t p = 0; p * page < headersSize_; ++p) rights[p] |= PROT_READ;
    for (const Section& s : sections_) {
      const uint64_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
      if (span == 0) continue;
      int r = PROT_NONE;
      if (s.characteristics & sectionRead) r |= PROT_READ;
      if (s.characteristics & sectionWrite) r |= PROT_WRITE;
      if (s.characteristics & sectionExecute) r |= PROT_EXEC;
      for (uint64_t p = s.virtualAddress / page; p * page < s.virtualAddress + span; ++p) rights[p] |= r;
    }
    for (size_t p = 0; p < rights.size(); ++p) {
      if ((rights[p] & PROT_WRITE) && (rights[p] & PROT_EXEC)) return fail("sections share a page as writable and executable");
      if (mprotect(image.base + p * page, page, rights[p]) != 0) return fail("cannot set page protections");
    }
    // Instruction fetch must see the bytes just written (a no-op on x86_64).
    __builtin___clear_cache(reinterpret_cast<char*>(image.base), reinterpret_cast<char*>(image.base + image.mappedSize));
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  std::string& error_;
  uint32_t sectionCount_ = 0, entryPoint_ = 0, sectionAlignment_ = 0, fileAlignment_ = 0, imageSize_ = 0,
           headersSize_ = 0;
  uint64_t imageBase_ = 0, sectionTable_ = 0;
  uint16_t dllCharacteristics_ = 0;
  bool relocsStripped_ = false;
  DataDirectory directories_[16] = {};
  std::vector<Section> sections_;
};

}  // namespace

PeImage* loadPeImageFromMemory(const uint8_t* data, size_t size, std::string& error) {
  return Loader(data, size, error).load();
}

PeImage* loadPeImage(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return nullptr;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return loadPeImageFromMemory(bytes.data(), bytes.size(), error);
}

void* findPeExport(const PeImage* image, const char* name) {
  for (const auto& e : image->exports)
    if (e.first == name) return image->base + e.second;
  return nullptr;
}

const uint8_t* peImageBase(const PeImage* image) { return image->base; }
size_t peImageSize(const PeImage* image) { return image->mappedSize; }
uint64_t pePreferredBase(const PeImage* image) { return image->preferredBase; }
uint64_t* peSecurityCookie(const PeImage* image) { return image->securityCookie; }
bool peGuardInstalled(const PeImage* image) { return image->guardInstalled; }

void unloadPeImage(PeImage* image) {
  if (image == nullptr) return;
  if (image->base != nullptr) munmap(image->base, image->mappedSize);
  delete image;
}

}  // namespace testhost
