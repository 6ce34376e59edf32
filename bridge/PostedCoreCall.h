#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace corvantix::bridge
{
/** A core call's argument, read from the page's message as a document: its "payloadJson" member
    in a payload readPostedCoreCall gives. The handler takes it once, as a message is
    dispatched once. */
class ReadCallArgument final : public juce::ReferenceCountedObject
{
public:
    explicit ReadCallArgument (nlohmann::json d) noexcept : document (std::move (d)) {}

    static ReadCallArgument* in (const juce::var& member) noexcept { return dynamic_cast<ReadCallArgument*> (member.getObject()); }

    /** The document, or nothing when it was taken before. */
    std::optional<nlohmann::json> take()
    {
        if (taken)
            return std::nullopt;
        taken = true;
        return std::move (document);
    }

private:
    nlohmann::json document;
    bool taken = false;
};

/** The payload of a "toNative" event carrying a "CORE_INVOKE", read straight from the text the
    page posts: {"eventId": "toNative", "payload": {"action": "CORE_INVOKE", "messageId": n,
    "id": ..., "method": "...", "payloadJson": "..."}}, keys in any order. The call's argument is
    read in the same pass, through both layers of quoting at once, into the document the core
    takes (a ReadCallArgument as "payloadJson"): a long string such as a marker list is unquoted
    once, straight into its place in the document, and never lexed again.

    Any other text gives nothing, and so does one this reader would read otherwise than the
    general road does (an escape or another form in the envelope, a repeated or unknown key, an
    argument that is not one strict JSON object, holds a NUL or is over the bridge's cap): the
    general reader then takes it as before. */
std::optional<juce::var> readPostedCoreCall (std::string_view text);
} // namespace corvantix::bridge
