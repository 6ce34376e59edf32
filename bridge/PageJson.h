#pragma once

#include "platform/json/PageJson.h"

// The capped reader lives below every layer that meets outside JSON; the bridge keeps its names.
namespace corvantix::bridge
{
    using corvantix::json::DecodedJson;
    using corvantix::json::JsonLimits;
    using corvantix::json::decodePageJson;
    using corvantix::json::pageMessageLimits;
    using corvantix::json::EmbeddedJsonText;

    /** A message the page posts ({"eventId", "payload"}): a "CORE_INVOKE"'s "payloadJson" is
        kept as the reader unescaped it (EmbeddedJsonText), for the call's one parse. */
    DecodedJson decodePageMessageJson (std::string_view utf8);

    /** The page's answer to a message it posted that could not be read: "BRIDGE_ERROR" with the
        action and "json-rechazado: " and the reason, as for a refused typed command. */
    juce::var answerForUnreadMessage (const juce::String& action, const juce::String& reason);
}
