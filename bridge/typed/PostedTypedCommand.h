#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace corvantix::typed
{
/** The payload of a "toNative" event that carries a typed command, read straight from the text
    the page posts: {"eventId": "toNative", "payload": {"action": "TYPED_BRIDGE_V1", "data":
    base64, "messageId": n}}, its keys in any order and white space between its tokens. The
    base64 is decoded once, into the block the verifier then reads, which the payload holds as
    its "data"; none of the text goes through the general JSON reader, to which the base64 is
    the longest string of all.

    Any other text gives nothing, and so does one this reader would read otherwise than the
    general reader does (an escape, a repeated or unknown key, a fraction, base64 the framework
    refuses, a "data" over the envelope's cap): the general reader then takes it as before. */
std::optional<juce::var> readPostedTypedCommand (std::string_view text);
} // namespace corvantix::typed
