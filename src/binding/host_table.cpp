// scenejobs binding: the library's global state, all of it stored while loading.
#include "binding/host_table.h"

namespace sj {

HostFunctionTable hostFunctionTable;
Quat staticRotation;
#if SJ_AVX2_FORMS
bool avx2FormsChosen;
#endif

}  // namespace sj
