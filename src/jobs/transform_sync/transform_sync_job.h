// scenejobs Transform sync job: per-item transform cache and rebuilt matrices.
#pragma once
#include <stdint.h>

#include "host/host_table.h"

namespace sj {

// Per-item step for user index userIndex; transform is the frame's copy of its access record.
void transformSyncStep(void* jobData, int32_t userIndex, const TransformAccessRecord& transform);

}  // namespace sj
