#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// The envelope of a message the page posts ({"eventId", "payload"}), read token by token
// straight from its text by the readers of its few known shapes.
namespace corvantix::bridge
{
/** A cursor over the posted text that reads only the envelope's few tokens. */
class PostedCursor
{
public:
    explicit PostedCursor (std::string_view t) noexcept : text (t) {}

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

    bool peek (char c) noexcept
    {
        skipSpace();
        return at < text.size() && text[at] == c;
    }

    /** A string with no escape, no control character and nothing past ASCII; its bytes where they lie. */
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

    /** The whole text and where the cursor is in it, for a reader of a value of its own. */
    std::string_view whole() const noexcept { return text; }
    std::size_t position() const noexcept { return at; }
    void moveTo (std::size_t position) noexcept { at = position; }

private:
    std::string_view text;
    std::size_t at = 0;
};

/** Reads `{ "key": value, ... }`, calling `member` with each key; stops at the first false. */
template <typename Member>
bool readPostedObject (PostedCursor& c, Member&& member)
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
/** A payload's members in the order the text gives them, as the general reader sets them; a
    key met twice is left to the general reader. */
class PostedMembers
{
public:
    bool has (std::string_view key) const
    {
        for (const auto& m : members)
            if (m.first.toString() == juce::String (key.data(), key.size()))
                return true;
        return false;
    }

    void add (const char* key, juce::var value) { members.emplace_back (key, std::move (value)); }

    /** "action", true when it names `expected`. */
    bool action (PostedCursor& c, const char* expected)
    {
        const auto value = c.plainString();
        add ("action", juce::String (expected));
        return value && *value == expected;
    }

    /** "messageId", a whole number. */
    bool messageId (PostedCursor& c)
    {
        auto value = c.wholeNumber();
        if (! value)
            return false;
        add ("messageId", std::move (*value));
        return true;
    }

    juce::var payload()
    {
        auto* o = new juce::DynamicObject();
        for (auto& m : members)
            o->setProperty (m.first, std::move (m.second));
        return juce::var (o);
    }

private:
    std::vector<std::pair<juce::Identifier, juce::var>> members;
};

/** A payload {"action": `expected`, "id": "...", "messageId": n, ...}, keys in any order, "id" (a
    plain text) and "messageId" optional: every other key is handed to `member` with the members
    read so far (false for one it does not know). None unless the action is `expected` and
    `complete` holds once the object is read. */
template <typename Member>
std::optional<juce::var> readPostedPayload (PostedCursor& c, const char* expected, const bool& complete, Member&& member)
{
    PostedMembers members;
    bool action = false;
    const bool read = readPostedObject (c, [&] (std::string_view key) {
        if (key == "action" && ! members.has (key))
            return action = members.action (c, expected);
        if (key == "messageId" && ! members.has (key))
            return members.messageId (c);
        if (key == "id" && ! members.has (key))
        {
            const auto value = c.plainString();
            if (value)
                members.add ("id", juce::String (value->data(), value->size()));
            return value.has_value();
        }
        return member (key, members);
    });
    if (! read || ! action || ! complete)
        return std::nullopt;
    return members.payload();
}

/** The payload of {"eventId": "toNative", "payload": ...} and nothing else, as `readPayload`
    reads it from the cursor (an optional var, none when it is not the payload's shape). */
template <typename ReadPayload>
std::optional<juce::var> readPostedEvent (std::string_view text, ReadPayload&& readPayload)
{
    PostedCursor c (text);
    bool event = false;
    std::optional<juce::var> payload;
    const bool read = readPostedObject (c, [&] (std::string_view key) {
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
} // namespace corvantix::bridge
