// Substitute host engine for scenejobs: a loader for the Windows ARM64 build of the library,
// so that its code runs on aarch64 Linux with the same calling convention.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace testhost {

struct PeImage;

// Maps a PE32+ image (sections, base relocations, page protections). Refuses, with a message
// in `error`, images that import anything, have TLS callbacks or an entry point, target
// another machine, or have malformed headers or directories. Returns null on refusal.
PeImage* loadPeImage(const std::string& path, std::string& error);
PeImage* loadPeImageFromMemory(const uint8_t* data, size_t size, std::string& error);

// Address of an export found by name in the export directory; null when absent.
void* findPeExport(const PeImage* image, const char* name);

void unloadPeImage(PeImage* image);

}  // namespace testhost
