#include "bridge/PostedLibrarySave.h"

#include "bridge/PostedEnvelope.h"
#include "bridge/ScriptBytes.h"
#include "platform/json/PageJson.h"
#include "platform/json/Utf8Check.h"

#include <array>


namespace corvantix::bridge
{
namespace postedsave
{
/** The bytes that end a run of a string's raw bytes: its quote, an escape, a control character. */
constexpr std::array<bool, 256> kStops = [] {
    std::array<bool, 256> stops {};
    for (int c = 0; c < 256; ++c)
        stops[(std::size_t) c] = c < 0x20 || c == '"' || c == '\\';
    return stops;
}();

int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int fourHex (std::string_view t, std::size_t at) noexcept
{
    if (at + 4 > t.size())
        return -1;
    int v = 0;
    for (std::size_t i = at; i < at + 4; ++i)
    {
        const int h = hexValue (t[i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

void appendUtf8 (ScriptBytes& out, char32_t cp)
{
    char b[4];
    int n = 0;
    if (cp < 0x80)
        b[n++] = (char) cp;
    else if (cp < 0x800)
        b[n++] = (char) (0xc0 | (cp >> 6)), b[n++] = (char) (0x80 | (cp & 0x3f));
    else if (cp < 0x10000)
        b[n++] = (char) (0xe0 | (cp >> 12)), b[n++] = (char) (0x80 | ((cp >> 6) & 0x3f)), b[n++] = (char) (0x80 | (cp & 0x3f));
    else
        b[n++] = (char) (0xf0 | (cp >> 18)), b[n++] = (char) (0x80 | ((cp >> 12) & 0x3f)), b[n++] = (char) (0x80 | ((cp >> 6) & 0x3f)),
        b[n++] = (char) (0x80 | (cp & 0x3f));
    out.append (b, (std::size_t) n);
}

/** The contents of the string whose opening quote is at `at`, unquoted into a framework
    string; `at` moves past its closing quote. None for what the general reader would read
    otherwise (a NUL, half of a character, a control character, bytes that are not UTF-8). */
std::optional<juce::String> unquoted (std::string_view t, std::size_t& at)
{
    if (at >= t.size() || t[at] != '"')
        return std::nullopt;
    ++at;
    ScriptBytes out;
    // The escapes only shorten the text: room for what is left of the message, made once.
    out.reserve (t.size() - at);
    for (;;)
    {
        const auto start = at;
        unsigned char high = 0;
        while (at < t.size() && ! kStops[(unsigned char) t[at]])
            high |= (unsigned char) t[at++];
        if (at > start)
        {
            // A run ends at ASCII, so it never cuts a character in two; only one past ASCII is checked.
            const auto run = t.substr (start, at - start);
            if ((high & 0x80) != 0 && ! corvantix::json::isUtf8Text (run))
                return std::nullopt;
            out.append (run);
        }
        if (at >= t.size() || (unsigned char) t[at] < 0x20)
            return std::nullopt;
        if (t[at] == '"')
        {
            ++at;
            return out.take();
        }
        if (at + 1 >= t.size())
            return std::nullopt;
        const char e = t[at + 1];
        at += 2;
        switch (e)
        {
            case '"': case '\\': case '/': out.push_back (e); continue;
            case 'b': out.push_back ('\b'); continue;
            case 'f': out.push_back ('\f'); continue;
            case 'n': out.push_back ('\n'); continue;
            case 'r': out.push_back ('\r'); continue;
            case 't': out.push_back ('\t'); continue;
            case 'u': break;
            default: return std::nullopt;
        }
        const int first = fourHex (t, at);
        if (first <= 0 || (first >= 0xdc00 && first <= 0xdfff))
            return std::nullopt;
        at += 4;
        if (first < 0xd800 || first > 0xdbff)
        {
            appendUtf8 (out, (char32_t) first);
            continue;
        }
        if (at + 2 > t.size() || t[at] != '\\' || t[at + 1] != 'u')
            return std::nullopt;
        const int second = fourHex (t, at + 2);
        if (second < 0xdc00 || second > 0xdfff)
            return std::nullopt;
        at += 6;
        appendUtf8 (out, (char32_t) (0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00)));
    }
}

/** Where the string whose opening quote is at `at` ends, past its closing quote; none when a
    control character or the end of the text comes first. Escapes are stepped over, not read. */
std::optional<std::size_t> endOfString (std::string_view t, std::size_t at)
{
    if (at >= t.size() || t[at] != '"')
        return std::nullopt;
    ++at;
    for (;;)
    {
        while (at < t.size() && ! kStops[(unsigned char) t[at]])
            ++at;
        if (at >= t.size() || (unsigned char) t[at] < 0x20)
            return std::nullopt;
        if (t[at] == '"')
            return at + 1;
        at += 2;   // an escape's backslash and the character after it; \uXXXX's digits are plain
    }
}

std::optional<juce::var> readPayload (PostedCursor& c)
{
    PostedMembers members;
    bool action = false, data = false;
    const bool read = readPostedObject (c, [&] (std::string_view key) {
        if (key == "action" && ! members.has (key))
            return action = members.action (c, "SAVE_LIBRARY");
        if (key == "messageId" && ! members.has (key))
            return members.messageId (c);
        if (key == "id" && ! members.has (key))
        {
            const auto value = c.plainString();
            if (value)
                members.add ("id", juce::String (value->data(), value->size()));
            return value.has_value();
        }
        if (key == "data" && ! data)
        {
            c.skipSpace();
            const auto start = c.position();
            const auto end = endOfString (c.whole(), start);
            if (! end)
                return false;
            c.moveTo (*end);
            data = true;
            members.add ("data", juce::var (new PostedIndexText (std::string (c.whole().substr (start, *end - start)))));
            return true;
        }
        return false;
    });
    if (! read || ! action || ! data)
        return std::nullopt;
    return members.payload();
}
} // namespace postedsave

PostedIndexText::Unquoted PostedIndexText::unquote() const
{
    std::size_t at = 0;
    if (auto text = postedsave::unquoted (quoted, at); text && at == quoted.size())
        return { std::move (*text), {} };
    const auto decoded = corvantix::json::decodePageJson (std::string_view (quoted), corvantix::json::pageMessageLimits());
    if (! decoded.ok())
        return { {}, decoded.error };
    if (! decoded.value.isString())
        return { {}, "not a text" };
    return { decoded.value.toString(), {} };
}

std::optional<juce::var> readPostedLibrarySave (std::string_view text)
{
    if (text.size() > corvantix::json::pageMessageLimits().maxBytes)
        return std::nullopt;
    return readPostedEvent (text, postedsave::readPayload);
}
} // namespace corvantix::bridge
