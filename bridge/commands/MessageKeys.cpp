/*
 * Reads text out of page messages, preferring a key's base64 twin to its plain form, and makes the
 * event objects that answers are built on.
 */
#include "bridge/commands/MessageKeys.h"

#include "platform/json/BridgeLimits.h"
#include "platform/json/Utf8Text.h"

namespace corvantix::bridge
{
juce::String textOf (const juce::var& message, const juce::Identifier& key)
{
    const auto value = message.getProperty (key, {});
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
        return {};
    return value.toString();
}

bool textFromBase64 (const juce::String& base64, juce::String& text)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, base64))
        return false;
    text = corvantix::json::textFromUtf8Checked (bytes.getData(), bytes.getDataSize());
    return true;
}

juce::String twinText (const juce::var& message, const juce::Identifier& twinKey, int maxLength, const char* label)
{
    if (! message.hasProperty (twinKey))
        return {};
    const auto twin = textOf (message, twinKey);
    // The cap is checked before decoding, so an oversized twin is never decoded.
    if (twin.isEmpty() || (maxLength >= 0 && corvantix_bridge_limits::exceedsCap (twin, maxLength, label)))
        return {};
    juce::String text;
    return textFromBase64 (twin, text) ? text : juce::String();
}

juce::String twinOrPlain (const juce::var& message, const char* plainKey, const char* label)
{
    const auto twin = twinText (message, juce::String (plainKey) + "B64", twinCap, label);
    // A missing, overlong or undecodable twin falls back to the plain key: with a broken
    // "pathB64", "path" is still read.
    return twin.isNotEmpty() ? twin : textOf (message, plainKey);
}

juce::DynamicObject* newEvent (const char* action)
{
    // The caller takes ownership by wrapping the bare pointer in a juce::var.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    return o;
}
} // namespace corvantix::bridge
