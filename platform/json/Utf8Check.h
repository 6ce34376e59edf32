#pragma once

#include <cstring>
#include <string>
#include <string_view>

/** The strict UTF-8 check itself, free of the framework so that the framework's own sources can
    use it too (cmake/TextOnlyDirectoryEntries.h). Text from outside becomes a juce::String
    through platform/json/Utf8Text.h. */
namespace corvantix::json
{
    /** How many bytes at the start of `rest` (not empty) form one character. `wellFormed` says
        whether they do: an overlong form, a surrogate, a value past U+10FFFF, a stray
        continuation byte or a cut sequence is not one, and then the count is the longest start
        that could have begun a character (at least 1), so each bad stretch is replaced once. */
    inline std::size_t utf8Step (std::string_view rest, bool& wellFormed) noexcept
    {
        const auto lead = (unsigned char) rest[0];
        wellFormed = true;
        if (lead < 0x80)
            return 1;
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            need = 2;
        else if (lead == 0xe0)
            need = 3, low = 0xa0;
        else if (lead == 0xed)
            need = 3, high = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            need = 3;
        else if (lead == 0xf0)
            need = 4, low = 0x90;
        else if (lead == 0xf4)
            need = 4, high = 0x8f;
        else if (lead >= 0xf1 && lead <= 0xf3)
            need = 4;
        else
        {
            wellFormed = false;
            return 1;
        }
        std::size_t i = 1;
        for (; i < need && i < rest.size(); ++i)
        {
            const auto c = (unsigned char) rest[i];
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf))
                break;
        }
        wellFormed = i == need;
        return i;
    }

    /** Whether the bytes are text: well-formed UTF-8 without a NUL character. A path, a name
        or a key from outside that is not is refused rather than guessed at. */
    inline bool isUtf8Text (std::string_view bytes) noexcept
    {
        for (std::size_t at = 0; at < bytes.size();)
        {
            if (bytes[at] == 0)
                return false;
            bool wellFormed = true;
            at += utf8Step (bytes.substr (at), wellFormed);
            if (! wellFormed)
                return false;
        }
        return true;
    }

    /** The bytes up to the first NUL, with each stretch that is not UTF-8 replaced by U+FFFD. */
    inline std::string repairedUtf8 (std::string_view bytes)
    {
        if (const auto* nul = static_cast<const char*> (std::memchr (bytes.data(), 0, bytes.size())))
            bytes = bytes.substr (0, (std::size_t) (nul - bytes.data()));
        std::string out;
        out.reserve (bytes.size());
        for (std::size_t at = 0; at < bytes.size();)
        {
            bool wellFormed = true;
            const auto n = utf8Step (bytes.substr (at), wellFormed);
            if (wellFormed)
                out.append (bytes.data() + at, n);
            else
                out.append ("\xef\xbf\xbd");
            at += n;
        }
        return out;
    }
}
