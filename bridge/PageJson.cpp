#include "bridge/PageJson.h"

#include "core/calls/Gateway.h"

namespace corvantix::bridge
{
DecodedJson decodePageMessageJson (std::string_view utf8)
{
    // Within the cap in bytes is within it in characters: the handler needs no count. A longer
    // one stays a string and is refused as before.
    static const corvantix::json::EmbeddedText coreCallArgument { "payload", "CORE_INVOKE", "payloadJson", corvantix::cloud::kPayloadJsonCap };
    return decodePageJson (utf8, pageMessageLimits(), coreCallArgument);
}

juce::var answerForUnreadMessage (const juce::String& action, const juce::String& reason)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "BRIDGE_ERROR");
    o->setProperty ("failedAction", action);
    o->setProperty ("error", "json-rechazado: " + reason);
    return juce::var (o);
}
} // namespace corvantix::bridge
