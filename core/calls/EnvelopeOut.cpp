/*
 * Streams JSON text into an EnvelopeOut piece by piece. JsonOut runs the library's serializer
 * through Adapter, and JsonBlocks collects small pieces in a string that flush passes on. Call
 * flush before writing to the same JsonOut directly and after the last piece: the destructor does
 * not do it, so the text would be misplaced or lost.
 */
#include "core/calls/EnvelopeOut.h"

#include <charconv>
#include <cmath>
#include <memory>

namespace corvantix::cloud
{
    namespace
    {
        struct Adapter final : nlohmann::detail::output_adapter_protocol<char>
        {
            explicit Adapter (EnvelopeOut& o) : out (o) {}
            void write_character (char c) override { out.write (&c, 1); }
            void write_characters (const char* s, std::size_t length) override { out.write (s, length); }
            EnvelopeOut& out;
        };
    }

    // Invalid UTF-8 is replaced with U+FFFD instead of throwing midway. The EnvelopeOut is held by
    // reference and must outlive this object.
    JsonOut::JsonOut (EnvelopeOut& o)
        : out (o), serializer (std::make_shared<Adapter> (o), ' ', nlohmann::json::error_handler_t::replace)
    {
    }

    void JsonOut::value (const nlohmann::json& v)
    {
        serializer.dump (v, false, false, 0);
    }

    void JsonOut::text (std::string_view s)
    {
        scratch.get_ref<std::string&>().assign (s);
        serializer.dump (scratch, false, false, 0);
    }

    JsonBlocks::JsonBlocks (JsonOut& o) : out (o)
    {
        block.reserve (256);
    }

    void appendJsonNumber (double v, std::string& into)
    {
        if (! std::isfinite (v))
        {
            into += "null";
            return;
        }
        // Negative zero skips the shortcut below, because the integer cast would lose its sign.
        char digits[64];
        // A whole number below 10^15 the writer puts as its digits and ".0": so is it written
        // here, without the search for the shortest digits (a marker list is full of them).
        if (v == std::floor (v) && std::fabs (v) < 1e15 && ! (v == 0.0 && std::signbit (v)))
        {
            auto* end = std::to_chars (digits, digits + sizeof (digits), (long long) v).ptr;
            *end++ = '.';
            *end++ = '0';
            into.append (digits, (std::size_t) (end - digits));
            return;
        }
        const auto* last = nlohmann::detail::to_chars (digits, digits + sizeof (digits), v);
        into.append (digits, (std::size_t) (last - digits));
    }

    void JsonBlocks::value (double v)
    {
        appendJsonNumber (v, block);
    }

    void JsonBlocks::text (std::string_view s)
    {
        for (const char c : s)
        {
            if ((unsigned char) c < 0x20 || (unsigned char) c > 0x7e || c == '"' || c == '\\')
            {
                // Escapes and characters past ASCII are left to the library's writer.
                flush();
                // The block was flushed first to keep the order. Nothing of this string had been
                // added yet, so no half-written text went out.
                out.text (s);
                return;
            }
        }
        block += '"';
        block.append (s);
        block += '"';
    }

    void JsonBlocks::flush()
    {
        if (! block.empty())
            out.raw (block);
        block.clear();
    }
}
