// scenejobs Draw batch job: filtered candidates packed into instances and batches of 250.
#include "jobs/draw_batch/draw_batch_job.h"

namespace sj {

// The body is not built yet; the single-job frame already calls it.
void drawBatchRun(void*) {}

}  // namespace sj
