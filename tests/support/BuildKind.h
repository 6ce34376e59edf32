#pragma once

#include <cstddef>

// Sanitizer builds run our code many times slower. A test of a hostile size keeps its
// property there on a smaller input, and takes the full size in the plain build.
namespace corvantix::testing
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    inline constexpr bool underSanitizer = true;
#else
    inline constexpr bool underSanitizer = false;
#endif

    constexpr std::size_t sizedForBuild (std::size_t plain, std::size_t sanitized) noexcept
    {
        return underSanitizer ? sanitized : plain;
    }
}
