// Substitute host engine for scenejobs: a loader for the Windows ARM64 build of the library.
#include "pe_loader.h"

namespace testhost {

struct PeImage {};

PeImage* loadPeImage(const std::string&, std::string& error) {
  error = "not implemented";
  return nullptr;
}
PeImage* loadPeImageFromMemory(const uint8_t*, size_t, std::string& error) {
  error = "not implemented";
  return nullptr;
}
void* findPeExport(const PeImage*, const char*) { return nullptr; }
void unloadPeImage(PeImage*) {}

}  // namespace testhost
