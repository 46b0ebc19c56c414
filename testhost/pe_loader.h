// Substitute host engine for scenejobs: a loader for the Windows ARM64 build of the library,
// so that its code runs on aarch64 Linux with the same calling convention.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace testhost {

// Is [offset, offset + length) inside [0, size)? For offsets and sizes read from an image; no
// sum here can wrap.
inline bool within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

inline std::string hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

struct PeImage;

// Maps a PE32+ image (sections, base relocations, page protections) away from its preferred
// base, and acts on its load configuration as the platform does (the stack cookie, the Control
// Flow Guard check: see applyLoadConfig in pe_loader.cpp). Refuses, with a message
// in `error`, images that import anything, have TLS callbacks or an entry point, target
// another machine, or have malformed headers or directories. Returns null on refusal.
PeImage* loadPeImage(const std::string& path, std::string& error);
PeImage* loadPeImageFromMemory(const uint8_t* data, size_t size, std::string& error);

// Address of an export found by name in the export directory; null when absent.
void* findPeExport(const PeImage* image, const char* name);

// The mapped image: its headers at the base address, then its sections.
const uint8_t* peImageBase(const PeImage* image);
size_t peImageSize(const PeImage* image);
uint64_t pePreferredBase(const PeImage* image);

// The image's stack cookie as the loader set it; null without a load configuration that names one.
uint64_t* peSecurityCookie(const PeImage* image);
// Whether the loader installed the host's guard check (an image built with Control Flow Guard).
bool peGuardInstalled(const PeImage* image);

void unloadPeImage(PeImage* image);

}  // namespace testhost
