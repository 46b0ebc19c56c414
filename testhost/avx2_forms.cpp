// Reads the library's symbol table (ELF) for the address of its AVX2 forms flag.
#include "avx2_forms.h"

#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testhost {
#if defined(__x86_64__)
namespace {

constexpr const char* flagSymbol = "_ZN2sj15avx2FormsChosenE";  // sj::avx2FormsChosen
constexpr const char* anchorSymbol = SCENEJOBS_LOAD_EXPORT;     // exported, so its address is known

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The values of the two symbols in the file's .symtab; false if it has no such table or lacks either.
bool symbolValues(const std::vector<char>& file, uint64_t& flag, uint64_t& anchor) {
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return false;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  auto section = [&](size_t i) {
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
    if (i < header.e_shnum && at + sizeof s <= file.size()) std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  bool foundFlag = false, foundAnchor = false;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_SYMTAB || table.sh_offset + table.sh_size > file.size()) continue;
    const Elf64_Shdr names = section(table.sh_link);
    for (size_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      if (symbol.st_name >= names.sh_size || names.sh_offset + names.sh_size > file.size()) continue;
      const char* name = file.data() + names.sh_offset + symbol.st_name;
      if (::strnlen(name, names.sh_size - symbol.st_name) == names.sh_size - symbol.st_name) continue;
      if (std::strcmp(name, flagSymbol) == 0) flag = symbol.st_value, foundFlag = true;
      if (std::strcmp(name, anchorSymbol) == 0) anchor = symbol.st_value, foundAnchor = true;
    }
  }
  return foundFlag && foundAnchor;
}

}  // namespace
#endif

bool* avx2FormsFlag(const Library& library) {
#if defined(__x86_64__)
  void* anchorAddress = library.find(anchorSymbol);
  if (anchorAddress == nullptr) return nullptr;
  uint64_t flag = 0, anchor = 0;
  // The shipped build keeps its symbol table in the .debug file beside it; the sanitizer builds keep theirs.
  if (!symbolValues(fileBytes(library.path()), flag, anchor) &&
      !symbolValues(fileBytes(library.path() + ".debug"), flag, anchor))
    return nullptr;
  return reinterpret_cast<bool*>(static_cast<char*>(anchorAddress) - anchor + flag);
#else
  (void)library;
  return nullptr;
#endif
}

bool applyFormFromEnvironment(const Library& library) {
  const char* form = std::getenv("SCENEJOBS_FORM");
  if (form == nullptr) return true;
  bool* flag = avx2FormsFlag(library);
  if (flag == nullptr) return false;
  *flag = std::strcmp(form, "avx2") == 0;
  return true;
}

}  // namespace testhost
