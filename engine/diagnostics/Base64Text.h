#pragma once

#include <juce_core/juce_core.h>

/** A text's UTF-8 bytes in base 64: the "...B64" keys carry text the page decodes byte for byte. */
inline juce::String base64OfUtf8 (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return juce::Base64::toBase64 (utf8.getAddress(), utf8.sizeInBytes() - 1);
}
