#include "bridge/PostedLibrarySave.h"

#include "bridge/JsonStringBytes.h"
#include "bridge/PostedEnvelope.h"
#include "bridge/PostedJsonValue.h"
#include "bridge/ScriptBytes.h"
#include "platform/json/PageJson.h"
#include "platform/json/Utf8Check.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace corvantix::bridge
{
namespace postedsave
{
using jsonbytes::hexValue;

/** The bytes that end a run of a string's raw bytes: its quote, an escape, a control character. */
constexpr auto kStops = jsonbytes::runStops (false);

/** The character a two-byte escape stands for, by the byte after its backslash; 0 for \\u and
    for what is no escape. */
constexpr std::array<char, 256> kPlainEscapes = [] {
    std::array<char, 256> plain {};
    plain[(unsigned char) '"'] = '"';
    plain[(unsigned char) '\\'] = '\\';
    plain[(unsigned char) '/'] = '/';
    plain[(unsigned char) 'b'] = '\b';
    plain[(unsigned char) 'f'] = '\f';
    plain[(unsigned char) 'n'] = '\n';
    plain[(unsigned char) 'r'] = '\r';
    plain[(unsigned char) 't'] = '\t';
    return plain;
}();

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

template <typename Out>
void appendUtf8 (Out& out, char32_t cp)
{
    char b[4];
    out.append (b, (std::size_t) jsonbytes::encodeUtf8 (cp, b));
}

/** The whole text in one framework string: room for what is left of the message, made once
    (the escapes only shorten it). */
struct WholeText
{
    explicit WholeText (std::size_t most) { bytes.reserve (most); }
    bool append (std::string_view run) { bytes.append (run); return true; }
    void append (const char* b, std::size_t n) { bytes.append (b, n); }
    char* room16()
    {
        auto* to = bytes.extend (16);
        bytes.truncate (bytes.size() - 16);
        return to;
    }
    void commit (std::size_t n) { bytes.extend (n); }
    void push_back (char c) { bytes.push_back (c); }
    bool ok() const noexcept { return true; }
    ScriptBytes bytes;
};

/** Pieces of a fixed size (a small text's own size at most) handed on as they fill, so no copy
    of the whole is ever made. */
struct PiecesOut
{
    PiecesOut (const std::function<bool (std::string_view)>& p, std::size_t most)
        : pieceSize (std::clamp<std::size_t> (most, 64, 1 << 20)), put (p), buffer (new char[pieceSize]) {}
    const std::size_t pieceSize;
    bool append (std::string_view run)
    {
        while (! run.empty())
        {
            const auto n = std::min (run.size(), pieceSize - used);
            std::memcpy (buffer.get() + used, run.data(), n);
            used += n;
            run.remove_prefix (n);
            if (used == pieceSize && ! flush())
                return false;
        }
        return true;
    }
    void append (const char* b, std::size_t n) { append (std::string_view (b, n)); }
    char* room16()
    {
        if (pieceSize - used < 16 && ! flush())
            return nullptr;
        return buffer.get() + used;
    }
    void commit (std::size_t n) { used += n; }
    void push_back (char c)
    {
        if (used == pieceSize)
            flush();
        buffer[used++] = c;
    }
    bool flush()
    {
        stopped = stopped || (used > 0 && ! put (std::string_view (buffer.get(), used)));
        used = 0;
        return ! stopped;
    }
    bool ok() const noexcept { return ! stopped; }
    const std::function<bool (std::string_view)>& put;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    bool stopped = false;
};

/** The contents of the string whose opening quote is at `at`, unquoted into `out`; `at` moves
    past its closing quote. False for what the general reader would read otherwise (a NUL,
    half of a character, a control character, bytes that are not UTF-8) or when `out` stops. */
template <typename Out>
bool unquoteInto (std::string_view t, std::size_t& at, Out& out)
{
    if (at >= t.size() || t[at] != '"')
        return false;
    ++at;
    for (;;)
    {
        const auto start = at;
        unsigned high = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time, stored before they are looked at: the index is escaped every
        // few bytes, and a store that the next run writes over costs less than a copy per run.
        const __m128i quote = _mm_set1_epi8 ('"'), backslash = _mm_set1_epi8 ('\\');
        const __m128i flip = _mm_set1_epi8 ((char) 0x80), control = _mm_set1_epi8 ((char) (0x20 ^ 0x80));
        while (at + 16 <= t.size())
        {
            auto* to = out.room16();
            if (to == nullptr)
                return false;
            const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (t.data() + at));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (to), v);
            const auto stops = _mm_or_si128 (_mm_or_si128 (_mm_cmpeq_epi8 (v, quote), _mm_cmpeq_epi8 (v, backslash)),
                                             _mm_cmplt_epi8 (_mm_xor_si128 (v, flip), control));
            const auto mask = (unsigned) _mm_movemask_epi8 (stops);
            const unsigned taken = mask == 0 ? 16u : (unsigned) __builtin_ctz (mask);
            if (((unsigned) _mm_movemask_epi8 (v) & ((1u << taken) - 1u)) != 0)
                high |= 0x80;   // a byte past ASCII among those taken
            out.commit (taken);
            at += taken;
            if (mask == 0)
                continue;
            // A two-byte escape of a plain character is taken here, within the run: the index's
            // quotes are escaped every few bytes. What else stops the run is read below.
            const char plain = t[at] == '\\' && at + 1 < t.size() ? kPlainEscapes[(unsigned char) t[at + 1]] : 0;
            if (plain == 0)
                break;
            to[taken] = plain;   // within the sixteen bytes given: a stop was among them
            out.commit (1);
            at += 2;
        }
#endif
        const auto tail = at;
        while (at < t.size() && ! kStops[(unsigned char) t[at]])
            high |= (unsigned char) t[at++];
        if (at > tail && ! out.append (t.substr (tail, at - tail)))
            return false;
        // A run ends at ASCII, so it never cuts a character in two; only one past ASCII is checked.
        if (at > start && (high & 0x80) != 0 && ! corvantix::json::isUtf8Text (t.substr (start, at - start)))
            return false;
        if (at >= t.size() || (unsigned char) t[at] < 0x20)
            return false;
        if (t[at] == '"')
        {
            ++at;
            return out.ok();
        }
        if (at + 1 >= t.size())
            return false;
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
            default: return false;
        }
        const int first = fourHex (t, at);
        if (first <= 0 || (first >= 0xdc00 && first <= 0xdfff))
            return false;
        at += 4;
        if (first < 0xd800 || first > 0xdbff)
        {
            appendUtf8 (out, (char32_t) first);
            continue;
        }
        if (at + 2 > t.size() || t[at] != '\\' || t[at + 1] != 'u')
            return false;
        const int second = fourHex (t, at + 2);
        if (second < 0xdc00 || second > 0xdfff)
            return false;
        at += 6;
        appendUtf8 (out, (char32_t) (0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00)));
    }
}

std::optional<juce::var> readPayload (PostedCursor& c, const std::shared_ptr<const void>& owner)
{
    bool data = false;
    return readPostedPayload (c, "SAVE_LIBRARY", data, [&] (std::string_view key, PostedMembers& members) {
        if (key != "data" || data)
            return false;
        c.skipSpace();
        const auto start = c.position();
        const auto end = endOfPostedString (c.whole(), start);
        if (! end)
            return false;
        c.moveTo (*end);
        data = true;
        members.add ("data", juce::var (new PostedIndexText (c.whole().substr (start, *end - start), owner)));
        return true;
    });
}
} // namespace postedsave

PostedIndexText::PostedIndexText (std::string_view quotedJson, std::shared_ptr<const void> holder) : owner (std::move (holder))
{
    if (owner == nullptr)
    {
        auto copy = std::make_shared<std::string> (quotedJson);
        quotedJson = *copy;
        owner = std::move (copy);
    }
    quoted = quotedJson;
}

PostedIndexText::Pieces PostedIndexText::unquoteInPieces (const std::function<bool (std::string_view)>& put) const
{
    std::size_t at = 0;
    postedsave::PiecesOut out (put, quoted.size());
    const bool read = postedsave::unquoteInto (quoted, at, out) && at == quoted.size();
    if (out.stopped)
        return Pieces::stopped;
    if (! read)
        return Pieces::unreadable;
    return out.flush() ? Pieces::done : Pieces::stopped;
}

PostedIndexText::Unquoted PostedIndexText::unquote() const
{
    std::size_t at = 0;
    postedsave::WholeText out (quoted.size());
    if (postedsave::unquoteInto (quoted, at, out) && at == quoted.size())
        return { out.bytes.take(), {} };
    const auto decoded = corvantix::json::decodePageJson (std::string_view (quoted), corvantix::json::pageMessageLimits());
    if (! decoded.ok())
        return { {}, decoded.error };
    if (! decoded.value.isString())
        return { {}, "not a text" };
    return { decoded.value.toString(), {} };
}

std::optional<juce::var> readPostedLibrarySave (std::string_view text, const std::shared_ptr<const void>& owner)
{
    if (text.size() > corvantix::json::pageMessageLimits().maxBytes)
        return std::nullopt;
    return readPostedEvent (text, [&owner] (PostedCursor& c) { return postedsave::readPayload (c, owner); });
}
} // namespace corvantix::bridge
