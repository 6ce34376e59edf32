#include "bridge/PostedCoreCall.h"

#include "bridge/JsonStringBytes.h"
#include "bridge/PostedEnvelope.h"
#include "core/calls/Gateway.h"
#include "platform/json/PageJson.h"
#include "platform/json/Utf8Check.h"

#include <array>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace corvantix::bridge
{
namespace
{
bool isSpace (int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using jsonbytes::encodeUtf8;
using jsonbytes::hexValue;

// A run also stops at a character past ASCII, which is checked before it joins the run.
constexpr auto kStops = jsonbytes::runStops (true);

/** Reads a \uXXXX escape (the "\u" taken) from `next`, a surrogate pair whole; the code point,
    or none when the escape is not one the JSON reader takes. */
template <typename Next>
std::optional<char32_t> unicodeEscape (Next&& next)
{
    const auto four = [&next]() -> int {
        int v = 0;
        for (int k = 0; k < 4; ++k)
        {
            const auto h = hexValue (next());
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        return v;
    };
    const auto first = four();
    if (first < 0 || (first >= 0xdc00 && first <= 0xdfff))
        return std::nullopt;
    if (first < 0xd800 || first > 0xdbff)
        return (char32_t) first;
    if (next() != '\\' || next() != 'u')
        return std::nullopt;
    const auto second = four();
    if (second < 0xdc00 || second > 0xdfff)
        return std::nullopt;
    return (char32_t) (0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00));
}

/** The contents of one string of the posted text, unquoted: a byte at a time, or a run of raw
    bytes at a time where no escape lies. Each character past ASCII is checked as the JSON
    reader checks it; more than `cap` bytes, a NUL or a bad escape fails the reading. */
class QuotedBytes
{
public:
    static constexpr int kEnd = -1, kBad = -2;

    QuotedBytes (std::string_view t, std::size_t start, std::size_t c) noexcept : text (t), at (start), cap (c) {}

    int get() noexcept
    {
        if (back != kNone)
            return std::exchange (back, kNone);
        if (pendingAt < pendingCount)
            return counted ((unsigned char) pending[pendingAt++]);
        if (at >= text.size())
            return kBad;
        const auto c = (unsigned char) text[at];
        if (c == '"')
        {
            ++at;
            return kEnd;
        }
        if (c == '\\')
            return escape();
        if (c < 0x20)
            return kBad;
        if (c >= 0x80)
        {
            bool wellFormed = true;
            const auto n = corvantix::json::utf8Step (text.substr (at), wellFormed);
            if (! wellFormed)
                return kBad;
            std::memcpy (pending, text.data() + at, n);
            at += n;
            pendingCount = (int) n;
            pendingAt = 1;
            return counted (c);
        }
        ++at;
        return counted (c);
    }

    void unget (int c) noexcept { back = c; }

    int nextNonSpace() noexcept
    {
        int c = get();
        while (isSpace (c))
            c = get();
        return c;
    }

    /** Raw bytes up to the next escape, quote or bad byte; empty when a byte comes first. */
    std::string_view run() noexcept
    {
        if (back != kNone || pendingAt < pendingCount)
            return {};
        const auto start = at;
        while (at < text.size())
        {
            const auto c = (unsigned char) text[at];
            if (! kStops[c])
            {
                ++at;
                continue;
            }
            if (c < 0x80)
                break;
            bool wellFormed = true;
            const auto n = corvantix::json::utf8Step (text.substr (at), wellFormed);
            if (! wellFormed)
                break;
            at += n;
        }
        decoded += at - start;
        if (decoded > cap)
        {
            at = start;
            return {};
        }
        return text.substr (start, at - start);
    }

    /** Where the posted text goes on after the string's closing quote. */
    std::size_t position() const noexcept { return at; }
    /** How many raw bytes are left in the text: room enough for any string still to come. */
    std::size_t rawLeft() const noexcept { return text.size() - at; }

private:
    static constexpr int kNone = -3;

    int counted (int c) noexcept
    {
        if (c == 0 || ++decoded > cap)
            return kBad;
        return c;
    }

    int escape() noexcept
    {
        if (at + 1 >= text.size())
            return kBad;
        const auto e = text[at + 1];
        at += 2;
        switch (e)
        {
            case '"': return counted ('"');
            case '\\': return counted ('\\');
            case '/': return counted ('/');
            case 'b': return counted ('\b');
            case 'f': return counted ('\f');
            case 'n': return counted ('\n');
            case 'r': return counted ('\r');
            case 't': return counted ('\t');
            case 'u': break;
            default: return kBad;
        }
        const auto cp = unicodeEscape ([this]() -> int { return at < text.size() ? (unsigned char) text[at++] : kBad; });
        if (! cp)
            return kBad;
        pendingCount = encodeUtf8 (*cp, pending);
        pendingAt = 1;
        return counted ((unsigned char) pending[0]);
    }

    std::string_view text;
    std::size_t at;
    const std::size_t cap;
    std::size_t decoded = 0;
    int back = kNone;
    char pending[4] {};
    int pendingCount = 0, pendingAt = 0;
};

/** The call's argument read from the unquoted bytes of "payloadJson" as the JSON library reads
    it: an object whose string members are unquoted straight into the document and whose other
    members are gathered and handed to the library. None for anything else. */
class ArgumentReader
{
public:
    explicit ArgumentReader (QuotedBytes& b) noexcept : bytes (b) {}

    std::optional<nlohmann::json> read()
    {
        if (bytes.nextNonSpace() != '{')
            return std::nullopt;
        auto document = nlohmann::json::object();
        int c = bytes.nextNonSpace();
        if (c != '}')
        {
            for (;;)
            {
                std::string key;
                if (c != '"' || ! string (key) || bytes.nextNonSpace() != ':')
                    return std::nullopt;
                c = bytes.nextNonSpace();
                if (c == '"')
                {
                    std::string value;
                    if (! string (value))
                        return std::nullopt;
                    // As the library's reader: the last of a repeated key wins.
                    document[key] = std::move (value);
                }
                else
                {
                    bytes.unget (c);
                    auto value = other();
                    if (! value)
                        return std::nullopt;
                    document[key] = std::move (*value);
                }
                c = bytes.nextNonSpace();
                if (c == '}')
                    break;
                if (c != ',')
                    return std::nullopt;
                c = bytes.nextNonSpace();
            }
        }
        if (bytes.nextNonSpace() != QuotedBytes::kEnd)
            return std::nullopt;
        return document;
    }

private:
    /** A string's contents, its opening quote taken. */
    bool string (std::string& out)
    {
        for (;;)
        {
            if (const auto raw = bytes.run(); ! raw.empty())
            {
                // A long string is given its room once: untouched room costs no memory.
                if (raw.size() > (1u << 16) && out.capacity() < out.size() + raw.size() + bytes.rawLeft())
                    out.reserve (out.size() + raw.size() + bytes.rawLeft());
                out.append (raw);
                continue;
            }
            const int c = bytes.get();
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;   // the text's end, a bad byte or a control character
            if (c != '\\')
            {
                out.push_back ((char) c);
                continue;
            }
            int e = bytes.get();
            switch (e)
            {
                case '"': case '\\': case '/': out.push_back ((char) e); continue;
                case 'b': out.push_back ('\b'); continue;
                case 'f': out.push_back ('\f'); continue;
                case 'n': out.push_back ('\n'); continue;
                case 'r': out.push_back ('\r'); continue;
                case 't': out.push_back ('\t'); continue;
                case 'u': break;
                default: return false;
            }
            const auto cp = unicodeEscape ([this] { return bytes.get(); });
            if (! cp)
                return false;
            char utf8[4];
            out.append (utf8, (std::size_t) encodeUtf8 (*cp, utf8));
        }
    }

    /** Any value but a string: its text gathered up to its end and read by the library. */
    std::optional<nlohmann::json> other()
    {
        std::string text;
        int depth = 0;
        bool inString = false;
        for (;;)
        {
            int c = bytes.get();
            if (c < 0)
            {
                if (c == QuotedBytes::kEnd && depth == 0 && ! inString)
                {
                    bytes.unget (c);
                    break;
                }
                return std::nullopt;
            }
            if (inString)
            {
                text.push_back ((char) c);
                if (c == '\\')
                {
                    c = bytes.get();
                    if (c < 0)
                        return std::nullopt;
                    text.push_back ((char) c);
                }
                else if (c == '"')
                    inString = false;
                continue;
            }
            // A number or a word ends where its member does; the library judges what it is.
            if (depth == 0 && (c == ',' || c == '}' || c == ']' || isSpace (c)))
            {
                bytes.unget (c);
                break;
            }
            text.push_back ((char) c);
            if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
            {
                if (--depth == 0)
                    break;
                if (depth < 0)
                    return std::nullopt;
            }
        }
        try
        {
            return nlohmann::json::parse (text);
        }
        catch (const nlohmann::json::exception&)
        {
            return std::nullopt;
        }
    }

    QuotedBytes& bytes;
};

using Cursor = PostedCursor;

/** The call's argument, read through its quoting into a document. */
std::optional<nlohmann::json> readArgument (Cursor& c)
{
    if (! c.take ('"'))
        return std::nullopt;
    QuotedBytes bytes (c.whole(), c.position(), corvantix::cloud::kPayloadJsonCap);
    auto document = ArgumentReader (bytes).read();
    c.moveTo (bytes.position());
    return document;
}

std::optional<juce::var> readPayload (Cursor& c)
{
    PostedMembers members;
    bool action = false, argument = false;
    const bool read = readPostedObject (c, [&] (std::string_view key) {
        if (key == "action" && ! members.has (key))
            return action = members.action (c, "CORE_INVOKE");
        if ((key == "id" || key == "method") && ! members.has (key))
        {
            std::optional<juce::var> value;
            if (key == "id" && ! c.peek ('"'))
                value = c.wholeNumber();
            else if (const auto text = c.plainString())
                value = juce::var (juce::String (text->data(), text->size()));
            if (! value)
                return false;
            members.add (key == "id" ? "id" : "method", std::move (*value));
            return true;
        }
        if (key == "messageId" && ! members.has (key))
            return members.messageId (c);
        if (key == "payloadJson" && ! argument)
        {
            auto document = readArgument (c);
            if (! document)
                return false;
            argument = true;
            members.add ("payloadJson", juce::var (new ReadCallArgument (std::move (*document))));
            return true;
        }
        return false;
    });
    if (! read || ! action || ! argument)
        return std::nullopt;
    return members.payload();
}
} // namespace

std::optional<juce::var> readPostedCoreCall (std::string_view text)
{
    if (text.size() > corvantix::json::pageMessageLimits().maxBytes)
        return std::nullopt;
    return readPostedEvent (text, readPayload);
}
} // namespace corvantix::bridge
