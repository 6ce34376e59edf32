/*
 * Recognises one kind of posted event and pulls its array out as raw text. Two nested readers walk
 * the event and then its payload, calling back here for members they leave to this code.
 */
#include "bridge/PostedLocalFilesCheck.h"

#include "bridge/PostedEnvelope.h"
#include "bridge/PostedJsonValue.h"
#include "platform/json/PageJson.h"

namespace corvantix::bridge
{
namespace
{
// The list stands in the payload, in the message: two objects around it.
constexpr int kItemsDepth = 2;

std::optional<juce::var> readPayload (PostedCursor& c, const std::shared_ptr<const void>& owner)
{
    bool items = false;
    return readPostedPayload (c, "CHECK_LOCAL_FILES", items, [&] (std::string_view key, PostedMembers& members) {
        if (key != "items" || items)
            return false;
        c.skipSpace();
        const auto start = c.position();
        if (! c.peek ('['))
            return false;
        // The two objects already open are taken off the nesting cap, so a cap of 10 would leave
        // the list 8.
        const auto end = endOfPostedContainer (c.whole(), start, corvantix::json::pageMessageLimits().maxDepth - kItemsDepth);
        if (! end)
            return false;
        c.moveTo (*end);
        items = true;
        // The end is one past the closing bracket: a list [1,2] starting at 40 ends at 45, giving
        // five bytes with both brackets.
        members.add ("items", juce::var (new PostedJsonText (c.whole().substr (start, *end - start), kItemsDepth, owner)));
        return true;
    });
}
} // namespace

std::optional<juce::var> readPostedLocalFilesCheck (std::string_view text, const std::shared_ptr<const void>& owner)
{
    if (text.size() > corvantix::json::pageMessageLimits().maxBytes)
        return std::nullopt;
    return readPostedEvent (text, [&owner] (PostedCursor& c) { return readPayload (c, owner); });
}
} // namespace corvantix::bridge
