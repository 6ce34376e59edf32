/*
 * Reduces message ids of differing types to one canonical decimal text and remembers the latest in
 * a set, for lookup, and a queue, for age. Both hold the same ids, so insertion and eviction touch
 * both. Because the text is canonical, 7, 7.9 and "007" count as one id.
 */
#include "bridge/MessageIdMemory.h"

#include <charconv>
#include <cmath>

namespace
{
/** Sign and digits with the leading zeros dropped; "0" when there are none. */
std::string normalised (bool negative, std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix (1);
    // Zero loses its sign here: -0.5 truncates to "-0" and must match a plain 0.
    if (digits.empty() || digits == "0")
        return "0";
    return (negative ? "-" : "") + std::string (digits);
}

/** The integer part of a finite double, exactly (every such value is a whole number). */
std::string integerPartOf (double d)
{
    d = std::trunc (d);
    // The largest finite double has 309 integer digits, so the text and its sign fit.
    char buffer[400];
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed, 0);
    const std::string_view text (buffer, (size_t) (r.ptr - buffer));
    return text.front() == '-' ? normalised (true, text.substr (1)) : normalised (false, text);
}
} // namespace

std::optional<juce::int64> MessageId::asInt64() const
{
    juce::int64 v = 0;
    const auto r = std::from_chars (digits.data(), digits.data() + digits.size(), v);
    // Overflow shows in ec, leftover characters in ptr; either gives no value instead of a wrapped
    // or partial one.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        return std::nullopt;
    return v;
}

MessageId MessageId::of (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return of ((juce::int64) value);
    if (value.isBool())
        return of ((bool) value ? 1 : 0);
    if (value.isDouble())
    {
        const double d = value;
        return { std::isfinite (d) ? integerPartOf (d) : "0" };
    }
    if (value.isString())
    {
        // As the framework reads a text as an integer: spaces, a sign, then the digits.
        const auto held = value.toString().trimStart();
        std::string_view text (held.toRawUTF8());
        bool negative = false;
        if (! text.empty() && (text.front() == '-' || text.front() == '+'))
        {
            negative = text.front() == '-';
            text.remove_prefix (1);
        }
        size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9')
            ++n;
        return { normalised (negative, text.substr (0, n)) };
    }
    return { "0" };
}

bool MessageIdMemory::seenBefore (const MessageId& id)
{
    // A repeat keeps its old place in the queue, so it does not delay its own eviction.
    if (ids.count (id.digits) > 0)
        return true;
    ids.insert (id.digits);
    order.push_back (id.digits);
    if (order.size() > capacity)
    {
        // The set goes first, while the queue still owns the text used as the key.
        ids.erase (order.front());
        order.pop_front();
    }
    return false;
}
