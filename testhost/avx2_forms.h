// The x86_64 library's choice of its AVX2 forms, which it makes while loading and keeps in a
// variable of its own, found here through the library's symbol table: the tests read it to
// know which form runs and write it to run the other form on the same machine.
#pragma once
#include "host.h"

namespace testhost {

// The library's flag (true: the AVX2 forms), or null where the library has none: the Arm
// builds, and a file whose symbol table (nor its .debug file's) names it.
bool* avx2FormsFlag(const Library& library);

// SCENEJOBS_FORM=baseline or avx2 writes the flag after each load; unset, the library's own
// choice stands. Returns false if the form was asked for and the library has no flag.
bool applyFormFromEnvironment(const Library& library);

}  // namespace testhost
