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

    // A test that plays on a device's own clock runs that clock this many times slower under a
    // sanitizer, whose instrumented code cannot keep a real device's pace on a busy machine.
    inline constexpr double deviceClockSlowdown = underSanitizer ? 4.0 : 1.0;

    constexpr std::size_t sizedForBuild (std::size_t plain, std::size_t sanitized) noexcept
    {
        return underSanitizer ? sanitized : plain;
    }
}
