#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <string_view>

namespace corvantix::bridge
{
/** The payload of a "toNative" event carrying a "CHECK_LOCAL_FILES", read straight from the text
    the page posts: {"eventId": "toNative", "payload": {"action": "CHECK_LOCAL_FILES", "id": "...",
    "items": [...], "messageId": n}}, keys in any order, "id" and "messageId" optional. The list
    of every stem of the library is only delimited here (a PostedJsonText as "items") and read on
    the file job that checks the files, not on the message thread.

    Any other text gives nothing, and so does one this reader would read otherwise than the
    general road does (an escape or another form in the envelope, a repeated or unknown key, an
    "items" that is no array or is not closed): the general reader then takes it as before.
    `owner`, when given, keeps `text`'s bytes for the list to be read from where it lies. */
std::optional<juce::var> readPostedLocalFilesCheck (std::string_view text, const std::shared_ptr<const void>& owner = {});
} // namespace corvantix::bridge
