// Whether this test program was built with a sanitizer, which runs it several
// times slower: a stream it plays cannot be promised its real-time rate.
#pragma once

namespace vs_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vs_test
