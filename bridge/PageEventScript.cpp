#include "bridge/PageEventScript.h"

#include "bridge/NativeBridge.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr char kHex[] = "0123456789abcdef";

/** ASCII the framework writes as it is and the script's quoting leaves alone. */
constexpr bool isPlain (unsigned char c) { return PageEventScript::passesUnchanged (c); }

/** What a byte becomes when it is plain, a quote or a backslash (as codePoint writes them);
    a length of 0 for every other. */
struct Replacement
{
    char bytes[4] {};
    unsigned char length = 0;
};
constexpr std::size_t kMostPerByte = 4;

struct Replacements
{
    Replacement byByte[256] {};
    constexpr Replacements()
    {
        for (int c = 0; c < 256; ++c)
            if (isPlain ((unsigned char) c))
                byByte[c] = { { (char) c, 0, 0, 0 }, 1 };
        byByte[(int) '"'] = { { '\\', '\\', '"', 0 }, 3 };
        byByte[(int) '\\'] = { { '\\', '\\', '\\', '\\' }, 4 };
    }
};
constexpr Replacements kReplacements;
} // namespace

PageEventScript::PageEventScript (const juce::String& eventId)
{
    const auto head = "window.__JUCE__.backend.emitByBackend(" + eventId.quoted() + ", '";
    text.append (head.toRawUTF8(), head.getNumBytesAsUTF8());
}

void PageEventScript::endString()
{
    // A character still missing bytes when its string ends is read as far as it goes.
    if (missing > 0)
        codePoint (partial);
    partial = 0;
    missing = 0;
}

void PageEventScript::syntax (std::string_view json)
{
    endString();
    text.append (corvantix::puente::escaparParaComillasSimples (json));
}

void PageEventScript::verbatim (std::string_view bytes)
{
    endString();
    text.append (bytes);
}

void PageEventScript::truncate (std::size_t size)
{
    text.truncate (size);
    partial = 0;
    missing = 0;
}

void PageEventScript::escaped (unsigned value)
{
    // "\u00e9" as the JSON writer puts it, its backslash doubled by the quoting
    const char out[] = { '\\', '\\', 'u', kHex[(value >> 12) & 15], kHex[(value >> 8) & 15], kHex[(value >> 4) & 15], kHex[value & 15] };
    text.append (out, sizeof (out));
}

void PageEventScript::codePoint (char32_t c)
{
    switch (c)
    {
        case '"': text.append (std::string_view ("\\\\\"")); return;
        case '\\': text.append (std::string_view ("\\\\\\\\")); return;
        case '\'': text.append (std::string_view ("\\'")); return;
        default: break;
    }
    if (c >= 32 && c < 127)
        text.push_back ((char) c);
    else if (c >= 0x10000)
    {
        const auto v = (unsigned) c - 0x10000;
        escaped (0xd800 + (v >> 10));
        escaped (0xdc00 + (v & 0x3ff));
    }
    else
        escaped ((unsigned) c);
}

void PageEventScript::stringContent (std::string_view utf8)
{
    std::size_t i = 0;
    const auto n = utf8.size();
    while (i < n)
    {
        if (missing > 0)
        {
            const auto b = (unsigned char) utf8[i];
            if ((b & 0xc0) != 0x80)
            {
                // A sequence cut short: the character ends where its bytes do, as the framework reads it.
                missing = 0;
                codePoint (partial);
                continue;
            }
            partial = (partial << 6) | (b & 0x3f);
            ++i;
            if (--missing == 0)
                codePoint (partial);
            continue;
        }
        // Plain bytes and the quotes and backslashes of the JSON inside go through a table of
        // what each becomes, a word at a time into room made once for a stretch of them: no
        // branch per byte but the loop's own.
        const auto stretch = std::min<std::size_t> (n - i, 4096);
        const auto before = text.size();
        auto* const start = text.extend (stretch * kMostPerByte + sizeof (Replacement::bytes));
        auto* at = start;
        const auto stop = i + stretch;
        while (i < stop)
        {
            const auto& r = kReplacements.byByte[(unsigned char) utf8[i]];
            if (r.length == 0)
                break;
            std::memcpy (at, r.bytes, sizeof (r.bytes));
            at += r.length;
            ++i;
        }
        text.truncate (before + (std::size_t) (at - start));
        if (i == stop)
            continue;
        const auto b = (unsigned char) utf8[i++];
        // The lead byte's masks are the framework's reader's, so a stray byte reads as it reads it.
        if (b < 0x80)
            codePoint (b);
        else if (b >= 0xf0)
            partial = b & 0x0f, missing = 3;
        else if (b >= 0xe0)
            partial = b & 0x1f, missing = 2;
        else if (b >= 0xc0)
            partial = b & 0x3f, missing = 1;
        else
            codePoint (b & 0x7f);
    }
}

juce::String PageEventScript::finish()
{
    endString();
    text.append (std::string_view ("');"));
    // Every character past '~' in a string is escaped, so a script is ASCII unless a piece of
    // syntax was not; ASCII is handed over as it was written.
    unsigned char high = 0;
    for (const auto c : text.view())
        high |= (unsigned char) c;
    if ((high & 0x80) == 0)
        return text.take();
    const auto bytes = text.view();
    auto script = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    text.take();
    return script;
}
