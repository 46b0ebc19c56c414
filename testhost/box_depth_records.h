// Substitute host engine for scenejobs: the Box depth range job's record as the host lays it out.
#pragma once
#include <cstddef>

#include "host.h"

namespace testhost {

struct HostBox {
  float centre[3];
  float extents[3];
  unsigned char hostBytes[112];
};
static_assert(sizeof(HostBox) == 136);

struct HostBoxDepthJob {
  float views[2][16];  // two column-major world-to-view matrices
  HostJobArray boxes;
  HostJobArray depthRanges;  // two floats per flat index
};
static_assert(sizeof(HostBoxDepthJob) == 224);
static_assert(offsetof(HostBoxDepthJob, depthRanges) == 0xB0);

inline void setIdentity(float* m) {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

}  // namespace testhost
