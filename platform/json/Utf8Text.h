#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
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
}
