/* scenejobs: the library's jobs, in load order. Each line gives a job's name and its 32-digit
   module identifier, which names the job's three exports:
     "burst.initialize.externals." id   binds the host functions
     "burst.initialize.statics." id     sets the library's static value
     id                                 the job's entry
   The library's exports, the export definition files and the tools' module lists are all made
   from these lines; adding a job is its folder under src/jobs plus one line here. */
#ifndef SCENEJOBS_JOB_LIST_H
#define SCENEJOBS_JOB_LIST_H

/* X(jobName, moduleIdentifier) */
#define SCENEJOBS_JOB_LIST(X)                               \
  X(transformSync, "670478f3fb3f285eeace534fbe61a03e")     \
  X(boxDepth, "fbc079948c97a98cd097eb9cc996cc4a")          \
  X(drawBatch, "aa309157da5950aa53ed6075709e6e40")         \
  X(coneDepth, "2230a143748f5ecbc3a89a75bf0ad747")

#endif
