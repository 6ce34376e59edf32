#include "bridge/PostedJsonValue.h"

#include "bridge/JsonStringBytes.h"
#include "platform/json/PageJson.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvantix::bridge
{
namespace
{
constexpr auto kStringStops = jsonbytes::runStops (false);
} // namespace

std::optional<std::size_t> endOfPostedString (std::string_view t, std::size_t at)
{
    if (at >= t.size() || t[at] != '"')
        return std::nullopt;
    ++at;
#if defined(__SSE2__)
    // Sixteen bytes at a time. Where no two backslashes stand together, each one escapes the
    // byte after it, and the block's unescaped quotes and control characters come from its
    // masks alone; a block with a run of backslashes is read stop by stop. `escapedFirst` is a
    // backslash at a block's end, which escapes the next block's first byte.
    const __m128i quote = _mm_set1_epi8 ('"'), backslash = _mm_set1_epi8 ('\\');
    const __m128i flip = _mm_set1_epi8 ((char) 0x80), control = _mm_set1_epi8 ((char) (0x20 ^ 0x80));
    unsigned escapedFirst = 0;
    while (at + 16 <= t.size())
    {
        const auto v = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (t.data() + at));
        const auto controls = (unsigned) _mm_movemask_epi8 (_mm_cmplt_epi8 (_mm_xor_si128 (v, flip), control));
        const auto quotes = (unsigned) _mm_movemask_epi8 (_mm_cmpeq_epi8 (v, quote));
        const auto escapes = (unsigned) _mm_movemask_epi8 (_mm_cmpeq_epi8 (v, backslash)) & ~escapedFirst;
        if ((escapes & (escapes << 1)) == 0)
        {
            const auto escaped = ((escapes << 1) | escapedFirst) & 0xffffu;
            const auto stops = (quotes | controls) & ~escaped;
            if (stops == 0)
            {
                escapedFirst = (escapes >> 15) & 1u;
                at += 16;
                continue;
            }
            const auto k = (unsigned) __builtin_ctz (stops);
            if (((controls >> k) & 1u) != 0)
                return std::nullopt;
            return at + k + 1;
        }
        auto mask = (quotes | escapes | controls) & ~escapedFirst;
        escapedFirst = 0;
        while (mask != 0)
        {
            const auto k = (unsigned) __builtin_ctz (mask);
            const auto c = (unsigned char) t[at + k];
            if (c == '"')
                return at + k + 1;
            if (c < 0x20)
                return std::nullopt;
            if (k == 15)
                escapedFirst = 1;
            mask &= ~(3u << k);
        }
        at += 16;
    }
    at += escapedFirst;
#endif
    for (;;)
    {
        while (at < t.size() && ! kStringStops[(unsigned char) t[at]])
            ++at;
        if (at >= t.size() || (unsigned char) t[at] < 0x20)
            return std::nullopt;
        if (t[at] == '"')
            return at + 1;
        at += 2;   // an escape's backslash and the character after it; \uXXXX's digits are plain
    }
}

std::optional<std::size_t> endOfPostedContainer (std::string_view t, std::size_t at, int maxDepth)
{
    if (at >= t.size() || (t[at] != '[' && t[at] != '{'))
        return std::nullopt;
    // The brackets still open, innermost last; deeper than the cap is refused before it is kept.
    std::string open;
    for (; at < t.size(); ++at)
    {
        const char c = t[at];
        if (c == '"')
        {
            const auto end = endOfPostedString (t, at);
            if (! end)
                return std::nullopt;
            at = *end - 1;
        }
        else if (c == '[' || c == '{')
        {
            if ((int) open.size() >= maxDepth)
                return std::nullopt;
            open.push_back (c == '[' ? ']' : '}');
        }
        else if (c == ']' || c == '}')
        {
            if (open.empty() || open.back() != c)
                return std::nullopt;
            open.pop_back();
            if (open.empty())
                return at + 1;
        }
    }
    return std::nullopt;
}

PostedJsonText::PostedJsonText (std::string_view text, int depthInMessage, std::shared_ptr<const void> holder)
    : owner (std::move (holder)), json (text), depth (depthInMessage)
{
    if (owner == nullptr)
    {
        auto copy = std::make_shared<std::string> (text);
        json = *copy;
        owner = std::move (copy);
    }
}

PostedJsonText::Read PostedJsonText::read() const
{
    auto limits = corvantix::json::pageMessageLimits();
    limits.maxDepth = std::max (1, limits.maxDepth - depth);
    auto decoded = corvantix::json::decodePageJson (json, limits);
    if (! decoded.ok())
        return { {}, decoded.error };
    return { std::move (decoded.value), {} };
}
} // namespace corvantix::bridge
