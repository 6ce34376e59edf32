#include "bridge/commands/CoreCommands.h"

#include "bridge/BridgeLimits.h"
#include "core/calls/Gateway.h"

namespace
{
/** A key read as text: numbers as their text form, a missing key (or an object or array,
    which is no text) as the empty text. */
juce::String textOf (const juce::var& message, const char* key)
{
    const auto value = message.getProperty (key, {});
    if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray())
        return {};
    return value.toString();
}

juce::var response (const juce::String& id, const std::string& text)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "CORE_INVOKE_RESPONSE");
    o->setProperty ("id", id);
    o->setProperty ("responseJson", juce::String::fromUTF8 (text.data(), (int) text.size()));
    return juce::var (o);
}
} // namespace

void registerCoreCommandHandlers (ActionTable& table, EventSink reply)
{
    table.add ("CORE_INVOKE", [reply = std::move (reply)] (const juce::var& message)
    {
        const auto id = textOf (message, "id");
        const auto method = textOf (message, "method");
        const auto payload = textOf (message, "payloadJson");

        std::string text;
        if (corvantix_bridge_limits::exceedsCap (payload, (int) corvantix::cloud::kPayloadJsonCap, "CORE_INVOKE"))
            text = corvantix::cloud::envelopeText (corvantix::cloud::failure (corvantix::cloud::kPayloadTooLarge));
        else
            text = corvantix::cloud::coreInvokeResponse (method.toStdString(), payload.toStdString());

        if (reply)
            reply ("fromNative", response (id, text));
    });
}
