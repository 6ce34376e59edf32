#include "core/calls/EnvelopeOut.h"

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
}
