#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// An envelope written once, straight into the text its reader takes, instead of a
// document dumped to text and that text copied and escaped again.
namespace corvantix::cloud
{
    /** Where the text of one envelope goes, in whatever form its reader wants it. */
    class EnvelopeOut
    {
    public:
        virtual ~EnvelopeOut() = default;
        virtual void write (const char* bytes, std::size_t count) = 0;
        /** About how many more bytes are coming, so the reader can make room once. */
        virtual void expect (std::size_t) {}
        /** Drops what was written: an answer that failed midway is written again as a failure. */
        virtual void restart() = 0;

        /** Appends to `into` what this out makes of `bytes` (whole characters) on their way to
            its reader, for writeEncoded to hand over later: a long answer of many like pieces
            is put in its final form in blocks, each fixed piece of it worked out once. */
        virtual void encode (std::string_view bytes, std::string& into) { into.append (bytes); }
        /** Bytes encode gave, as they are. */
        virtual void writeEncoded (std::string_view bytes) { write (bytes.data(), bytes.size()); }
    };

    /** A double as the JSON library writes one: the shortest text that reads back the same,
        "null" for what is not finite. */
    void appendJsonNumber (double v, std::string& into);

    /** Compact JSON into an EnvelopeOut, byte for byte what envelopeText gives for the same
        values: a value at a time, or the punctuation between them as raw text. */
    class JsonOut
    {
    public:
        explicit JsonOut (EnvelopeOut& out);
        void raw (std::string_view text) { out.write (text.data(), text.size()); }
        void value (const nlohmann::json& v);
        /** A string value, escaped as value() escapes it, without a document of its own. */
        void text (std::string_view s);
        void expect (std::size_t bytes) { out.expect (bytes); }
        void encode (std::string_view bytes, std::string& into) { out.encode (bytes, into); }
        void writeEncoded (std::string_view bytes) { out.writeEncoded (bytes); }

    private:
        EnvelopeOut& out;
        nlohmann::detail::serializer<nlohmann::json> serializer;
        nlohmann::json scratch = std::string();   // reused by text(): one allocation for many values
    };

    /** The small values of one member of a long list gathered for a JsonOut: one write per
        member instead of several, and the same bytes as writing each value through the
        JsonOut. */
    class JsonBlocks
    {
    public:
        explicit JsonBlocks (JsonOut& out);
        void raw (std::string_view text) { block.append (text); }
        void value (double v);
        void text (std::string_view s);
        std::size_t size() const noexcept { return block.size(); }
        /** Hands over what was gathered. */
        void flush();

    private:
        JsonOut& out;
        std::string block;
    };
}
