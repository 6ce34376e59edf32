/*
 * Reads a posted typed command straight from its text: readPostedTypedCommand hands the text to
 * readPostedEvent, with readPayload to read the payload. There each expected key has its own test,
 * and anything else ends the read with nothing, which leaves the text to the general reader.
 */
#include "bridge/typed/PostedTypedCommand.h"

#include "bridge/PostedEnvelope.h"
#include "bridge/typed/Base64Bytes.h"
#include "platform/json/BridgeLimits.h"

namespace corvantix::typed
{
namespace
{
using Cursor = corvantix::bridge::PostedCursor;

std::optional<juce::var> readPayload (Cursor& c)
{
    static const juce::Identifier actionId ("action"), dataId ("data"), messageIdId ("messageId");
    static const juce::String typedAction ("TYPED_BRIDGE_V1");
    bool action = false;
    std::optional<juce::var> messageId;
    juce::var data;
    const bool read = corvantix::bridge::readPostedObject (c, [&] (std::string_view key) {
        // A key already read fails its test and falls to the false at the end, so a repeat refuses
        // the whole text.
        if (key == "action" && ! action)
        {
            const auto value = c.plainString();
            action = value && *value == "TYPED_BRIDGE_V1";
            return action;
        }
        if (key == "messageId" && ! messageId)
            return (messageId = c.wholeNumber()).has_value();
        if (key == "data" && data.isVoid())
        {
            const auto value = c.plainString();
            if (! value || value->size() > (size_t) corvantix_bridge_limits::typedEnvelopeCap)
                return false;
            // The cap is on the Base64 text and is tested before this allocation. The block is
            // sized for the largest result, then cut to fit: 8 characters reserve 9 bytes, and
            // with "==" at the end leave 4.
            juce::MemoryBlock bytes (Base64Bytes::maxDecodedSize (value->size()));
            size_t size = 0;
            if (! Base64Bytes::decode (*value, static_cast<uint8_t*> (bytes.getData()), size))
                return false;
            bytes.setSize (size);
            data = juce::var (std::move (bytes));
            return true;
        }
        return false;
    });
    // Only messageId may be missing.
    if (! read || ! action || data.isVoid())
        return std::nullopt;
    auto* payload = new juce::DynamicObject();
    payload->setProperty (actionId, typedAction);
    if (messageId)
        payload->setProperty (messageIdId, *messageId);
    payload->setProperty (dataId, std::move (data));
    return juce::var (payload);
}
} // namespace

std::optional<juce::var> readPostedTypedCommand (std::string_view text)
{
    return corvantix::bridge::readPostedEvent (text, readPayload);
}
} // namespace corvantix::typed
