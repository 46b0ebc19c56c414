// scenejobs Cone depth range job: clamped view depth interval of spheres and cones, for two views.
#include "jobs/cone_depth/cone_depth_job.h"

namespace sj {

// The step is not built yet; the work-stealing frame already runs in full.
void coneDepthStep(void*, int32_t) {}

}  // namespace sj
