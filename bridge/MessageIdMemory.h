#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_set>

/** A bridge message id, kept exactly: the decimal digits of its integer value, of any length,
    so that no two different ids can be taken for one another. */
struct MessageId
{
    std::string digits;       // "-12", "7", "18446744073709551621"
    bool negative() const noexcept { return ! digits.empty() && digits.front() == '-'; }
    /** The value when it fits 64 bits. */
    std::optional<juce::int64> asInt64() const;

    /** The framework's reading of a "messageId" value, without its overflow: a number is
        truncated toward zero, a text is read as a decimal integer (its leading digits; none
        reads as 0), true is 1, anything else 0. */
    static MessageId of (const juce::var& value);
    static MessageId of (juce::int64 value) { return { std::to_string (value) }; }
};

/** The bridge message ids received most recently. It forgets the oldest id, not the
    smallest: a client whose ids restart low after a page reload still gets its new
    messages handled instead of having them taken for repeats. */
class MessageIdMemory
{
public:
    explicit MessageIdMemory (size_t capacityToUse = 100) : capacity (capacityToUse) {}

    /** True when the id was already remembered; otherwise remembers it. */
    bool seenBefore (const MessageId& id);
    bool seenBefore (juce::int64 id) { return seenBefore (MessageId::of (id)); }
    size_t size() const noexcept { return order.size(); }

private:
    size_t capacity;
    std::deque<std::string> order;
    std::unordered_set<std::string> ids;
};
