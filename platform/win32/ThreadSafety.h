// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards a field, which a function needs held, takes or gives back. The
// clang preset checks them; on other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define AVSRC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define AVSRC_THREAD_ANNOTATION(x)
#endif

// A lock type; a scoped holder of one.
#define CAPABILITY(name) AVSRC_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY AVSRC_THREAD_ANNOTATION(scoped_lockable)
// A field that only a holder of the lock reads or writes; the pointee of one.
#define GUARDED_BY(lock) AVSRC_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) AVSRC_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds the lock / must not hold it.
#define REQUIRES(...) AVSRC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) AVSRC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns holding it / gives it back.
#define ACQUIRE(...) AVSRC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) AVSRC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) AVSRC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// Tells the analysis that the lock is held here (checked at run time).
#define ASSERT_CAPABILITY(lock) AVSRC_THREAD_ANNOTATION(assert_capability(lock))
// The function returns a reference to this lock.
#define RETURN_CAPABILITY(lock) AVSRC_THREAD_ANNOTATION(lock_returned(lock))
// For a function whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS AVSRC_THREAD_ANNOTATION(no_thread_safety_analysis)
