// Clang thread-safety annotations (-Wthread-safety); empty for other compilers.
//
// Mark a lock type TALVOR_CAPABILITY("mutex"), shared fields TALVOR_GUARDED_BY(mu), functions
// that expect a lock held TALVOR_REQUIRES(mu) (the `...Locked` methods) and self-locking
// functions TALVOR_EXCLUDES(mu). scripts/thread-safety.sh runs the analysis over src/.
#pragma once

#if defined(__clang__)
#define TALVOR_TSA(x) __attribute__((x))
#else
#define TALVOR_TSA(x)
#endif

#define TALVOR_CAPABILITY(x) TALVOR_TSA(capability(x))
#define TALVOR_SCOPED_CAPABILITY TALVOR_TSA(scoped_lockable)
#define TALVOR_GUARDED_BY(x) TALVOR_TSA(guarded_by(x))
#define TALVOR_PT_GUARDED_BY(x) TALVOR_TSA(pt_guarded_by(x))
#define TALVOR_ACQUIRED_BEFORE(...) TALVOR_TSA(acquired_before(__VA_ARGS__))
#define TALVOR_ACQUIRED_AFTER(...) TALVOR_TSA(acquired_after(__VA_ARGS__))
#define TALVOR_REQUIRES(...) TALVOR_TSA(requires_capability(__VA_ARGS__))
#define TALVOR_EXCLUDES(...) TALVOR_TSA(locks_excluded(__VA_ARGS__))
#define TALVOR_ACQUIRE(...) TALVOR_TSA(acquire_capability(__VA_ARGS__))
#define TALVOR_RELEASE(...) TALVOR_TSA(release_capability(__VA_ARGS__))
#define TALVOR_TRY_ACQUIRE(...) TALVOR_TSA(try_acquire_capability(__VA_ARGS__))
#define TALVOR_ASSERT_CAPABILITY(x) TALVOR_TSA(assert_capability(x))
#define TALVOR_RETURN_CAPABILITY(x) TALVOR_TSA(lock_returned(x))
#define TALVOR_NO_THREAD_SAFETY_ANALYSIS TALVOR_TSA(no_thread_safety_analysis)
