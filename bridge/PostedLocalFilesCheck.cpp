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
    PostedMembers members;
    bool action = false, items = false;
    const bool read = readPostedObject (c, [&] (std::string_view key) {
        if (key == "action" && ! members.has (key))
            return action = members.action (c, "CHECK_LOCAL_FILES");
        if (key == "messageId" && ! members.has (key))
            return members.messageId (c);
        if (key == "id" && ! members.has (key))
        {
            const auto value = c.plainString();
            if (value)
                members.add ("id", juce::String (value->data(), value->size()));
            return value.has_value();
        }
        if (key == "items" && ! items)
        {
            c.skipSpace();
            const auto start = c.position();
            if (! c.peek ('['))
                return false;
            const auto end = endOfPostedContainer (c.whole(), start, corvantix::json::pageMessageLimits().maxDepth - kItemsDepth);
            if (! end)
                return false;
            c.moveTo (*end);
            items = true;
            members.add ("items", juce::var (new PostedJsonText (c.whole().substr (start, *end - start), kItemsDepth, owner)));
            return true;
        }
        return false;
    });
    if (! read || ! action || ! items)
        return std::nullopt;
    return members.payload();
}
} // namespace

std::optional<juce::var> readPostedLocalFilesCheck (std::string_view text, const std::shared_ptr<const void>& owner)
{
    if (text.size() > corvantix::json::pageMessageLimits().maxBytes)
        return std::nullopt;
    return readPostedEvent (text, [&owner] (PostedCursor& c) { return readPayload (c, owner); });
}
} // namespace corvantix::bridge
