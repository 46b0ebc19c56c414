// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#include "jobs/transform_sync/transform_sync_job.h"

namespace sj {

// The item step is not built yet; the frame around it already runs in full.
void transformSyncStep(void*, int32_t, const TransformAccessRecord&) {}

}  // namespace sj
