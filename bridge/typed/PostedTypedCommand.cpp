#include "bridge/typed/PostedTypedCommand.h"

#include "bridge/typed/Base64Bytes.h"
#include "platform/json/BridgeLimits.h"

namespace corvantix::typed
{
namespace
{
/** A cursor over the posted text that reads only the envelope's few tokens. */
class Cursor
{
public:
    explicit Cursor (std::string_view t) noexcept : text (t) {}

    void skipSpace() noexcept
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }

    bool take (char c) noexcept
    {
        skipSpace();
        if (at >= text.size() || text[at] != c)
            return false;
        ++at;
        return true;
    }

    /** A string with no escape and no control character; its bytes where they lie. */
    std::optional<std::string_view> plainString() noexcept
    {
        if (! take ('"'))
            return std::nullopt;
        const auto start = at;
        for (; at < text.size(); ++at)
        {
            const auto c = static_cast<unsigned char> (text[at]);
            if (c == '"')
                return text.substr (start, at++ - start);
            if (c == '\\' || c < 0x20 || c >= 0x80)
                return std::nullopt;
        }
        return std::nullopt;
    }

    /** A whole number as JSON writes it, within 64 bits; as the general reader keeps it. */
    std::optional<juce::var> wholeNumber() noexcept
    {
        skipSpace();
        const auto start = at;
        if (at < text.size() && text[at] == '-')
            ++at;
        const auto digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        const auto count = at - digits;
        // A leading zero, a fraction or an exponent, or more digits than 64 bits surely hold.
        if (count == 0 || count > 18 || (text[digits] == '0' && count > 1))
            return std::nullopt;
        if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E'))
            return std::nullopt;
        juce::int64 v = 0;
        for (auto i = digits; i < at; ++i)
            v = v * 10 + (text[i] - '0');
        if (digits != start)
            v = -v;
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return juce::var ((int) v);
        return juce::var (v);
    }

    bool atEnd() noexcept
    {
        skipSpace();
        return at == text.size();
    }

private:
    std::string_view text;
    size_t at = 0;
};

/** Reads `{ "key": value, ... }`, calling `member` with each key; stops at the first false. */
template <typename Member>
bool readObject (Cursor& c, Member&& member)
{
    if (! c.take ('{'))
        return false;
    if (c.take ('}'))
        return true;
    do
    {
        const auto key = c.plainString();
        if (! key || ! c.take (':') || ! member (*key))
            return false;
    } while (c.take (','));
    return c.take ('}');
}

std::optional<juce::var> readPayload (Cursor& c)
{
    static const juce::Identifier actionId ("action"), dataId ("data"), messageIdId ("messageId");
    static const juce::String typedAction ("TYPED_BRIDGE_V1");
    bool action = false;
    std::optional<juce::var> messageId;
    juce::var data;
    const bool read = readObject (c, [&] (std::string_view key) {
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
    Cursor c (text);
    bool event = false;
    std::optional<juce::var> payload;
    const bool read = readObject (c, [&] (std::string_view key) {
        if (key == "eventId" && ! event)
        {
            const auto value = c.plainString();
            event = value && *value == "toNative";
            return event;
        }
        if (key == "payload" && ! payload)
            return (payload = readPayload (c)).has_value();
        return false;
    });
    if (! read || ! event || ! payload || ! c.atEnd())
        return std::nullopt;
    return payload;
}
} // namespace corvantix::typed
