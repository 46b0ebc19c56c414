// scenejobs demo: loads the library through the substitute host and runs every job once.
#include <cstdio>
#include <exception>

#include "demos.h"

int main(int argc, char** argv) {
  try {
    if (argc > 1) setenv("SCENEJOBS_LIBRARY", argv[1], 1);
    testhost::host().recordCalls = false;
    testhost::Library::shared();
    std::printf("scenejobs demo, %d workers\n", demo::workerCount());
    bool ok = demo::runBoxDepthDemo();
    ok = demo::runConeDepthDemo() && ok;
    ok = demo::runTransformSyncDemo() && ok;
    ok = demo::runDrawBatchDemo() && ok;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scenejobs-demo: %s\n", e.what());
    return 1;
  }
}
