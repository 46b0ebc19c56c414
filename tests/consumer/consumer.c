/* Loads the installed library and finds its exports by the names the public header gives. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>

#include <scenejobs/scenejobs.h>

int main(void) {
  void* library = dlopen(SCENEJOBS_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("cannot load %s: %s\n", SCENEJOBS_PATH, dlerror());
    return 1;
  }
  /* Each comparison yields 0 or 1, so found counts the names that resolve: one for the load
     export, then three per job, 13 in all for four jobs. */
  int found = dlsym(library, SCENEJOBS_LOAD_EXPORT) != NULL;
/* Every statement carries its own semicolon because the job list pastes the expansions one after
   another with no separator. */
#define CONSUMER_FIND(job, id)                                    \
  found += dlsym(library, SCENEJOBS_BINDER_EXPORT(id)) != NULL;  \
  found += dlsym(library, SCENEJOBS_STATICS_EXPORT(id)) != NULL; \
  found += dlsym(library, SCENEJOBS_ENTRY_EXPORT(id)) != NULL;
  SCENEJOBS_JOB_LIST(CONSUMER_FIND)
  printf("%s: %d of %d exports found\n", SCENEJOBS_PATH, found, SCENEJOBS_EXPORT_COUNT);
  return found == SCENEJOBS_EXPORT_COUNT ? 0 : 1;
}
