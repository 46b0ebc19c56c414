// scenejobs binding: the functions that carry no stack cookie.
#pragma once

// The Windows build guards every function with an array or an address-taken local by a stack
// cookie, 13 instructions per call on ARM64. The depth range jobs' per-index steps and
// per-range kernels are called once per index at small ranges, where a cookie would cost 2 to
// 6% of a job, so they go without. Their locals are written only by the library's fixed-size
// copies. The job entries, whose range bounds the host writes, keep their cookies, and so does
// every function that holds a transform getter's out area; the transform frame's per-range run
// is inlined into the Transform sync entry and sits behind its cookie.
#define SJ_NO_STACK_COOKIE __attribute__((no_stack_protector))
