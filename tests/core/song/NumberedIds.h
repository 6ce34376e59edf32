#pragma once

#include <string>

namespace corvantix::testing
{
    /** prefix and number ("e12"); built by appending, which GCC 12's -Wrestrict at -O3 reads correctly. */
    inline std::string numbered (const char* prefix, int n)
    {
        std::string s (prefix);
        s += std::to_string (n);
        return s;
    }
}
