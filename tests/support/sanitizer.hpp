#pragma once
// Whether this build runs under AddressSanitizer: it cannot run under an address-space limit,
// and its own handlers may take a crash signal before the program does.

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool built_with_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool built_with_sanitizer = true;
#else
inline constexpr bool built_with_sanitizer = false;
#endif
#else
inline constexpr bool built_with_sanitizer = false;
#endif

}  // namespace testing_support
