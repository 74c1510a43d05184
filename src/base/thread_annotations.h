// Lock annotations: checked by clang's -Wthread-safety, no-ops elsewhere.
#ifndef VORL_BASE_THREAD_ANNOTATIONS_H_
#define VORL_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VORL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORL_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) VORL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VORL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VORL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VORL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VORL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#endif  // VORL_BASE_THREAD_ANNOTATIONS_H_
