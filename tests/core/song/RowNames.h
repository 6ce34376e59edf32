#pragma once

#include <cctype>
#include <string>

namespace corvantix::testing
{
    /** Names a table row's test after the row's own `name` text, so a failure reads as a sentence. */
    struct RowName
    {
        template <typename Info>
        std::string operator() (const Info& info) const
        {
            std::string out;
            for (const char c : std::string (info.param.name))
                out += std::isalnum (static_cast<unsigned char> (c)) ? c : '_';
            return out + "_" + std::to_string (info.index);
        }
    };
}
