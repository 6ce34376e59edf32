#pragma once

#include "platform/json/Utf8Check.h"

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
