#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

namespace corvantix::bridge
{
/** The payload of a "toNative" event carrying a "SAVE_LIBRARY", read straight from the text the
    page posts: {"eventId": "toNative", "payload": {"action": "SAVE_LIBRARY", "data": "...",
    "id": "...", "messageId": n}}, keys in any order, "id" and "messageId" optional. The index
    in "data" is the handler's only need: it is unquoted once, in one pass over runs of plain
    bytes, straight into the string the handler writes, never lexed as JSON on the way.

    Any other text gives nothing, and so does one this reader would read otherwise than the
    general road does (an escape or another form in the envelope, a repeated or unknown key, a
    "data" that is not well-formed or holds a NUL or half of a character): the general reader
    then takes it as before. */
std::optional<juce::var> readPostedLibrarySave (std::string_view text);
} // namespace corvantix::bridge
