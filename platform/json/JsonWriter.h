#pragma once

#include "platform/json/TextBytes.h"

#include <juce_core/juce_core.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

/** The one writer of every JSON text the program hands to a reader outside it: the page, the
    phones, the backup link, files. A strict reader (JSON.parse, nlohmann) reads back every
    string byte for byte: every control character 0x00-0x1F and DEL as \u00XX (the framework's
    writer puts BEL as \a, which JSON.parse refuses, and ends a string at a NUL), every
    character past '~' as \uXXXX (a surrogate pair past U+FFFF), so the text is ASCII;
    numbers that are not finite, undefined and values JSON has no form for as null. The
    layout is the framework's: ", " and ": " on one line, or two-space indents and CRLF.

    For the page's scripts the same pass also quotes the text for a single-quoted script
    argument (a backslash before every backslash and single quote), so an event costs one
    write and no copy. */
namespace corvantix::json
{
template <typename Out>
class JsonWriter
{
public:
    /** Out has append (const char*, size_t) and push_back (char). */
    explicit JsonWriter (Out& o, bool forSingleQuotedScript = false, bool multiLine = false) noexcept
        : out (o), script (forSingleQuotedScript), pretty (multiLine)
    {
    }

    void value (const juce::var& v) { write (v, 0); }

    /** A whole JSON string: quotes and contents. */
    void string (std::string_view utf8)
    {
        out.push_back ('"');
        stringContent (utf8);
        out.push_back ('"');
    }

    /** Bytes inside a JSON string; bytes that are not UTF-8 are written as U+FFFD. */
    void stringContent (std::string_view utf8)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (utf8.data());
        const auto* const end = p + utf8.size();
        while (p < end)
        {
            const auto* run = p;
            const auto& plain = script ? plainInScript : plainInJson;
            while (p < end && plain[*p])
                ++p;
            if (p != run)
                out.append (reinterpret_cast<const char*> (run), (std::size_t) (p - run));
            if (p == end)
                return;
            const auto c = *p;
            if (c < 0x80)
            {
                ascii (c);
                ++p;
                continue;
            }
            p = nonAscii (p, end);
        }
    }

    /** JSON punctuation, numbers and literals, as they are. */
    void syntax (std::string_view ascii) { out.append (ascii.data(), ascii.size()); }

    /** The bytes written as they are inside a string. */
    bool passes (unsigned char c) const noexcept { return (script ? plainInScript : plainInJson)[c]; }

private:
    static constexpr std::array<bool, 256> plainTable (bool forScript)
    {
        std::array<bool, 256> plain {};
        for (int c = 32; c < 127; ++c)
            plain[(std::size_t) c] = c != '"' && c != '\\' && ! (forScript && c == '\'');
        return plain;
    }
    static constexpr std::array<bool, 256> plainInJson = plainTable (false), plainInScript = plainTable (true);

    void backslash()
    {
        if (script)
            out.push_back ('\\');
        out.push_back ('\\');
    }

    void escaped (unsigned value)
    {
        static constexpr char hex[] = "0123456789abcdef";
        backslash();
        const char u[] = { 'u', hex[(value >> 12) & 15], hex[(value >> 8) & 15], hex[(value >> 4) & 15], hex[value & 15] };
        out.append (u, sizeof (u));
    }

    void ascii (unsigned char c)
    {
        if (c == '"')
        {
            backslash();
            out.push_back ('"');
        }
        else if (c == '\\')
        {
            backslash();
            backslash();
        }
        else if (c == '\'')
        {
            // Only in a script: JSON takes the quote as it is.
            out.push_back ('\\');
            out.push_back ('\'');
        }
        else
            escaped (c);
    }

    /** One UTF-8 sequence as its \u escapes; a malformed one is U+FFFD for its first byte. */
    const unsigned char* nonAscii (const unsigned char* p, const unsigned char* end)
    {
        const auto b = *p;
        int more = 0;
        char32_t c = 0, least = 0;
        if (b >= 0xc2 && b <= 0xdf)
            more = 1, c = b & 0x1f, least = 0x80;
        else if (b >= 0xe0 && b <= 0xef)
            more = 2, c = b & 0x0f, least = 0x800;
        else if (b >= 0xf0 && b <= 0xf4)
            more = 3, c = b & 0x07, least = 0x10000;
        if (more == 0 || end - p <= more)
        {
            escaped (0xfffd);
            return p + 1;
        }
        for (int i = 1; i <= more; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
            {
                escaped (0xfffd);
                return p + 1;
            }
            c = (c << 6) | (p[i] & 0x3f);
        }
        if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        {
            escaped (0xfffd);
            return p + 1;
        }
        if (c >= 0x10000)
        {
            const auto v = (unsigned) c - 0x10000;
            escaped (0xd800 + (v >> 10));
            escaped (0xdc00 + (v & 0x3ff));
        }
        else
            escaped ((unsigned) c);
        return p + more + 1;
    }

    void newLine (int indent)
    {
        out.append ("\r\n", 2);
        for (int i = 0; i < indent; ++i)
            out.push_back (' ');
    }

    template <typename Int>
    void integer (Int v)
    {
        char digits[24];
        const auto r = std::to_chars (digits, digits + sizeof (digits), v);
        out.append (digits, (std::size_t) (r.ptr - digits));
    }

    void text (const juce::String& s) { string (std::string_view (s.toRawUTF8(), s.getNumBytesAsUTF8())); }

    void write (const juce::var& v, int indent)
    {
        if (v.isString())
            text (v.toString());
        else if (v.isBool())
            syntax ((bool) v ? "true" : "false");
        else if (v.isInt())
            integer ((int) v);
        else if (v.isInt64())
            integer ((juce::int64) v);
        else if (v.isDouble())
        {
            // The framework's shortest form, which reads back as the same double.
            const auto d = (double) v;
            if (std::isfinite (d))
            {
                const auto number = juce::var (d).toString();
                syntax (std::string_view (number.toRawUTF8(), number.getNumBytesAsUTF8()));
            }
            else
                syntax ("null");
        }
        else if (const auto* array = v.getArray())
            writeArray (*array, indent);
        else if (auto* object = v.getDynamicObject())
            writeObject (*object, indent);
        else if (const auto* bytes = TextBytes::in (v))
            string (bytes->text);
        else
            syntax ("null");
    }

    void writeArray (const juce::Array<juce::var>& array, int indent)
    {
        out.push_back ('[');
        for (int i = 0; i < array.size(); ++i)
        {
            if (pretty)
                newLine (indent + 2);
            else if (i > 0)
                out.append (", ", 2);
            write (array.getReference (i), indent + 2);
            if (pretty && i < array.size() - 1)
                out.push_back (',');
        }
        if (pretty && ! array.isEmpty())
            newLine (indent);
        out.push_back (']');
    }

    void writeObject (juce::DynamicObject& object, int indent)
    {
        const auto& properties = object.getProperties();
        out.push_back ('{');
        if (pretty)
            out.append ("\r\n", 2);
        for (int i = 0; i < properties.size(); ++i)
        {
            if (pretty)
                for (int s = 0; s < indent + 2; ++s)
                    out.push_back (' ');
            text (properties.getName (i).toString());
            out.append (": ", 2);
            write (properties.getValueAt (i), indent + 2);
            if (i < properties.size() - 1)
                out.append (pretty ? ",\r\n" : ", ", 2 + (pretty ? 1 : 0));
            else if (pretty)
                out.append ("\r\n", 2);
        }
        if (pretty)
            for (int s = 0; s < indent; ++s)
                out.push_back (' ');
        out.push_back ('}');
    }

    Out& out;
    const bool script, pretty;
};

/** The JSON text of a value on one line (or the framework's multi-line layout). */
std::string jsonOf (const juce::var& v, bool multiLine = false);
/** The same as a framework string. */
juce::String jsonText (const juce::var& v, bool multiLine = false);
} // namespace corvantix::json
