#include "bridge/commands/CoreCommands.h"

#include "platform/json/BridgeLimits.h"
#include "bridge/commands/MessageKeys.h"
#include "core/calls/Gateway.h"

namespace
{
using corvantix::bridge::textOf;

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
