// Substitute host engine for scenejobs: the Cone depth range job's record as the host lays it out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "box_depth_records.h"  // setIdentity
#include "host.h"

namespace testhost {

enum HostVolumeKind : int32_t { hostCone = 0, hostSphere = 2 };

struct HostVolume {
  int32_t kind;
  unsigned char hostBytes0[32];
  float transform[16];  // column-major; column 2 the cone axis, column 3 the position
  float range;
  float angle;  // full opening angle in degrees
  unsigned char hostBytes1[8];
};
static_assert(sizeof(HostVolume) == 116);
static_assert(offsetof(HostVolume, transform) == 0x24);
static_assert(offsetof(HostVolume, range) == 0x64);
static_assert(offsetof(HostVolume, angle) == 0x68);

struct HostConeDepthJob {
  float views[2][16];  // two column-major world-to-view matrices
  HostJobArray volumes;
  HostJobArray depthRanges;  // two floats per flat index
};
static_assert(sizeof(HostConeDepthJob) == 224);
static_assert(offsetof(HostConeDepthJob, volumes) == 0x80);
static_assert(offsetof(HostConeDepthJob, depthRanges) == 0xB0);

// A volume of the given kind at position p with axis a (the transform's columns 3 and 2).
// Every byte the job does not read holds all ones (a NaN as a float), so reading one shows.
inline HostVolume makeVolume(int32_t kind, const float p[3], const float a[3], float range, float angle) {
  HostVolume v;
  std::memset(&v, 0xFF, sizeof v);
  v.kind = kind;
  for (int i = 0; i < 3; ++i) {
    v.transform[8 + i] = a[i];
    v.transform[12 + i] = p[i];
  }
  v.range = range;
  v.angle = angle;
  return v;
}

}  // namespace testhost
