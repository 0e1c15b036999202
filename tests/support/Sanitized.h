// Whether this test program was built with a sanitizer, which runs it several
// times slower: a stream it plays cannot be promised its real-time rate.
#pragma once

namespace vs_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The thread sanitizer keeps each thread's state (about 770 KiB) in static
// thread-local storage, which glibc places in the thread's stack: under a
// small stack limit the threads of such a build have almost no stack left.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif

}  // namespace vs_test
