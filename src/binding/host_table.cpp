// scenejobs binding: the library's only two pieces of global state.
#include "binding/host_table.h"

namespace sj {

HostFunctionTable hostFunctionTable;
Quat staticRotation;

}  // namespace sj
