// clang's thread-safety annotations: the compiler checks which lock guards
// which member. Other compilers read them as nothing.
#pragma once

#if defined(__clang__)
// On clang each macro becomes the attribute of the same name, which clang's thread-safety analysis
// reads to check that guarded members are touched only with their lock held.
#define MV_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Here the macros expand to nothing, so annotated code compiles the same but goes unchecked.
#define MV_THREAD_ANNOTATION(x)
#endif

#define MV_CAPABILITY(name) MV_THREAD_ANNOTATION(capability(name))
// Marks a type whose objects hold a lock for their lifetime, so the analysis can follow the lock
// through a scope.
#define MV_SCOPED_CAPABILITY MV_THREAD_ANNOTATION(scoped_lockable)
#define MV_GUARDED_BY(mu) MV_THREAD_ANNOTATION(guarded_by(mu))
#define MV_PT_GUARDED_BY(mu) MV_THREAD_ANNOTATION(pt_guarded_by(mu))
#define MV_REQUIRES(...) MV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MV_EXCLUDES(...) MV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MV_ACQUIRE(...) MV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MV_RELEASE(...) MV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MV_TRY_ACQUIRE(...) MV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MV_ASSERT_CAPABILITY(...) MV_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define MV_RETURN_CAPABILITY(mu) MV_THREAD_ANNOTATION(lock_returned(mu))
// Turns the analysis off for one function whose locking it cannot follow.
#define MV_NO_THREAD_SAFETY_ANALYSIS MV_THREAD_ANNOTATION(no_thread_safety_analysis)
