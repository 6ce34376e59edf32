#pragma once

#include <juce_core/juce_core.h>

/** Reading the text keys of a page message, for the file and library families. */
namespace corvantix::bridge
{
/** A key read as text: numbers as their text form; a missing key, an object or an array as
    the empty text. */
juce::String textOf (const juce::var& message, const juce::Identifier& key);

/** Base64 (RFC 4648) of UTF-8 bytes back to text; false when it does not decode. */
bool textFromBase64 (const juce::String& base64, juce::String& text);

/** The decoded base64 twin of a key ("pathB64" for "path"): empty when the twin is absent,
    longer than maxLength characters (logged under label; a negative maxLength means no cap),
    not base64, or decodes to nothing. */
juce::String twinText (const juce::var& message, const juce::Identifier& twinKey, int maxLength, const char* label);

/** The twin when it gives a text, else the plain key: the usual path keys of a message. */
juce::String twinOrPlain (const juce::var& message, const char* plainKey, const char* label);

inline constexpr int twinCap = 8192;
} // namespace corvantix::bridge
