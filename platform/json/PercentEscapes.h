#pragma once

#include <string>
#include <string_view>

namespace corvantix::json
{
    /** The bytes a URL's text stands for: each %XX becomes its byte and "+" a blank; a broken
        escape is kept as it is. The result is bytes, not yet text: check it as UTF-8 before it
        becomes a string (the framework's own decoder hands such bytes to fromUTF8 unchecked). */
    inline std::string percentDecoded (std::string_view text)
    {
        const auto hexValue = [] (char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        std::string out;
        out.reserve (text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const char c = text[i];
            if (c == '+')
                out.push_back (' ');
            else if (c == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
            {
                out.push_back (static_cast<char> (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2])));
                i += 2;
            }
            else
                out.push_back (c);
        }
        return out;
    }
}
