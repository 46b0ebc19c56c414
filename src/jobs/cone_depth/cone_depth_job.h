// scenejobs Cone depth range job: clamped view depth interval of spheres and cones, for two views.
#pragma once
#include <stdint.h>

namespace sj {

// Writes depthRanges[i] for flat index i, or ends the job through a report.
void coneDepthStep(void* jobData, int32_t i);

}  // namespace sj
