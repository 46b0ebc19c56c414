// scenejobs Draw batch job: filtered candidates packed into instances and batches of 250.
#pragma once

namespace sj {

// One run over the job record's candidates.
void drawBatchRun(void* jobData);

}  // namespace sj
