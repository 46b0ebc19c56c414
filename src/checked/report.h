// scenejobs failure reports: exact exception texts built in bounded stack buffers.
#pragma once
#include <stdint.h>
#include "binding/float_environment.h"
#include "checked/job_array.h"

namespace sj {

extern const char indexOutOfRangeType[];  // "System.IndexOutOfRangeException"

// Reports an index outside the window of the JobArray at `array` (any alignment); restricted
// windows get the long form. Each report ends in burst_abort, in the caller's environment.
[[noreturn]] void reportOutOfRange(const char* array, const CallerEnvironment& caller, int32_t index);

// Reports a view index other than 0 or 1.
[[noreturn]] void reportViewIndex(const CallerEnvironment& caller, int32_t view);

}  // namespace sj
