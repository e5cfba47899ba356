// Lock discipline the compiler checks: clang's thread-safety attributes under
// short names. Locks and guards declare what they acquire and release, fields
// name the lock that guards them, and a build with clang -Wthread-safety
// (scripts/check-thread-safety.py) reports an access without the lock. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define KESTROVA_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define KESTROVA_THREAD_ANNOTATION_(x)
#endif

// On a lock class: its objects are capabilities ("mutex" in the messages).
#define KESTROVA_CAPABILITY(name) KESTROVA_THREAD_ANNOTATION_(capability(name))
// On an RAII guard class: it holds what its constructor acquires.
#define KESTROVA_SCOPED_CAPABILITY KESTROVA_THREAD_ANNOTATION_(scoped_lockable)

// On a field: read or written only while the lock is held.
#define KESTROVA_GUARDED_BY(x) KESTROVA_THREAD_ANNOTATION_(guarded_by(x))
// On a pointer field: what it points to is accessed only under the lock.
#define KESTROVA_PT_GUARDED_BY(x) KESTROVA_THREAD_ANNOTATION_(pt_guarded_by(x))
// On a lock field: the order in which locks are taken.
#define KESTROVA_ACQUIRED_BEFORE(...) KESTROVA_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define KESTROVA_ACQUIRED_AFTER(...) KESTROVA_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))

// On a function: the caller must hold the lock (exclusively / at least shared).
#define KESTROVA_REQUIRES(...) KESTROVA_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define KESTROVA_REQUIRES_SHARED(...) KESTROVA_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
// On a function: the caller must not hold the lock (the function takes it).
#define KESTROVA_EXCLUDES(...) KESTROVA_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))

// On a function: it acquires or releases the lock (no argument: this object).
#define KESTROVA_ACQUIRE(...) KESTROVA_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define KESTROVA_ACQUIRE_SHARED(...) KESTROVA_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define KESTROVA_RELEASE(...) KESTROVA_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define KESTROVA_RELEASE_SHARED(...) KESTROVA_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
// On a function: it acquires the lock when it returns the given value.
#define KESTROVA_TRY_ACQUIRE(...) KESTROVA_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
// On a function: it checks that the lock is held and fails otherwise.
#define KESTROVA_ASSERT_CAPABILITY(x) KESTROVA_THREAD_ANNOTATION_(assert_capability(x))
// On a function: it returns the lock given.
#define KESTROVA_RETURN_CAPABILITY(x) KESTROVA_THREAD_ANNOTATION_(lock_returned(x))

// On a function whose body the analysis cannot follow: the lock primitives
// themselves. Say why wherever it is used.
#define KESTROVA_NO_THREAD_SAFETY_ANALYSIS KESTROVA_THREAD_ANNOTATION_(no_thread_safety_analysis)
