#pragma once
// Clang's thread-safety annotations: a lock type is a capability, a field
// names the lock that guards it, a function names the locks it takes, leaves
// or expects held. Clang checks them with -Wthread-safety
// (VARNEX_THREAD_SAFETY_ANALYSIS); other compilers see nothing.

#if defined(__clang__)
#define VARNEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VARNEX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VARNEX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VARNEX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VARNEX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VARNEX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VARNEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VARNEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VARNEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VARNEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VARNEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VARNEX_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VARNEX_THREAD_ANNOTATION(no_thread_safety_analysis)
