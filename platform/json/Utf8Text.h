#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>
#include <string_view>

namespace corvantix::json
{
    /** The framework's string of bytes already known to be valid UTF-8, the same string
        juce::String::fromUTF8 gives (it ends at a NUL character), copied whole instead of
        decoded and encoded again a character at a time. */
    inline juce::String textOfValidUtf8 (std::string_view utf8)
    {
        if (const auto* nul = static_cast<const char*> (std::memchr (utf8.data(), 0, utf8.size())))
            utf8 = utf8.substr (0, (std::size_t) (nul - utf8.data()));
        juce::String text;
        if (! utf8.empty())
            text.appendCharPointer (juce::CharPointer_UTF8 (utf8.data()), juce::CharPointer_UTF8 (utf8.data() + utf8.size()));
        return text;
    }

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

    /** The one way bytes from outside (a request, a path, a file or entry name, a tag, a
        datagram, a server's answer, the environment) become a juce::String: juce::String::fromUTF8
        trusts its bytes, and on bytes that are not UTF-8 it sizes the string by decoding but
        copies the raw bytes, past the end of what it allocated. Ends at a NUL, as fromUTF8 does;
        bad stretches become U+FFFD. */
    inline juce::String textFromUtf8Checked (std::string_view bytes)
    {
        if (const auto* nul = static_cast<const char*> (std::memchr (bytes.data(), 0, bytes.size())))
            bytes = bytes.substr (0, (std::size_t) (nul - bytes.data()));
        return isUtf8Text (bytes) ? textOfValidUtf8 (bytes) : textOfValidUtf8 (repairedUtf8 (bytes));
    }

    inline juce::String textFromUtf8Checked (const char* nulTerminated)
    {
        return nulTerminated == nullptr ? juce::String() : textFromUtf8Checked (std::string_view (nulTerminated));
    }

    inline juce::String textFromUtf8Checked (const void* data, std::size_t size)
    {
        return data == nullptr ? juce::String() : textFromUtf8Checked (std::string_view (static_cast<const char*> (data), size));
    }

    /** An environment variable, checked as text from outside (the framework's reader hands its
        bytes to fromUTF8 unchecked). */
    inline juce::String environmentText (const char* name, const juce::String& fallback = {})
    {
        const char* value = std::getenv (name);
        return value != nullptr ? textFromUtf8Checked (value) : fallback;
    }
}
