#pragma once

#include "platform/json/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>
#include <string_view>

namespace corvantix::json
{
/** A text value whose UTF-8 bytes are kept as they are, for the one text the framework's
    string cannot hold: one with a NUL character (U+0000), where a juce::String ends. The JSON
    writer writes it as a string, its NUL as \u0000. */
class TextBytes : public juce::ReferenceCountedObject
{
public:
    explicit TextBytes (std::string t) noexcept : text (std::move (t)) {}

    /** What a value holds when it is such a text, or null. */
    static const TextBytes* in (const juce::var& v) noexcept { return dynamic_cast<const TextBytes*> (v.getObject()); }

    const std::string text;
};

/** A text from bytes already known to be valid UTF-8 as a value: a string, or TextBytes when
    it holds a NUL. */
inline juce::var textValueOfValidUtf8 (std::string_view utf8)
{
    if (std::memchr (utf8.data(), 0, utf8.size()) != nullptr)
        return juce::var (new TextBytes (std::string (utf8)));
    return textOfValidUtf8 (utf8);
}

/** The UTF-8 bytes of a text value, NUL characters included. */
inline std::string bytesOfText (const juce::var& v)
{
    if (const auto* bytes = TextBytes::in (v))
        return bytes->text;
    const auto s = v.toString();
    return std::string (s.toRawUTF8(), s.getNumBytesAsUTF8());
}
} // namespace corvantix::json
