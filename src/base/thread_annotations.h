// Lock annotations: checked by clang's -Wthread-safety, no-ops elsewhere.
// The annotated locks are in base/mutex.h.
#ifndef VORL_BASE_THREAD_ANNOTATIONS_H_
#define VORL_BASE_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// Under clang each annotation macro expands to a GNU attribute that -Wthread-safety checks.
#define VORL_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Elsewhere the macros expand to nothing, so annotated declarations compile unchanged.
#define VORL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VORL_THREAD_ANNOTATION(capability(x))
// Marks an RAII locker class: its constructor acquires the capability and its destructor releases
// it, so the analysis tracks the lock for the locker's scope.
#define SCOPED_CAPABILITY VORL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VORL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VORL_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) VORL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VORL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) VORL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VORL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) VORL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VORL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VORL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VORL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// After a call to a function marked this way, the analysis treats the capability as held; nothing
// is checked at run time.
#define ASSERT_CAPABILITY(x) VORL_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) VORL_THREAD_ANNOTATION(assert_shared_capability(x))
#define EXCLUDES(...) VORL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Switches the analysis off for one function whose locking it cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS VORL_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // VORL_BASE_THREAD_ANNOTATIONS_H_
