/*
 * Reads typed values from JSON with different strictness. The get functions answer a wrong kind
 * with nullopt or the fallback, parseOptionalString and strictInt throw, and the list and map
 * readers skip what is not a string. Integers out of range are held at the limits rather than
 * wrapped.
 */
#include "core/calls/FieldReaders.h"

#include <array>
#include <cmath>
#include <limits>

namespace corvantix::cloud
{
    namespace
    {
        // Builds the decoding table at compile time: 'A' gives 0, 'a' 26, '0' 52, and -1 marks
        // characters outside the alphabet.
        constexpr std::array<std::int8_t, 256> base64Values()
        {
            std::array<std::int8_t, 256> t {};
            for (auto& v : t)
                v = -1;
            for (int i = 0; i < 26; ++i)
            {
                t[static_cast<std::size_t> ('A' + i)] = static_cast<std::int8_t> (i);
                t[static_cast<std::size_t> ('a' + i)] = static_cast<std::int8_t> (26 + i);
            }
            for (int i = 0; i < 10; ++i)
                t[static_cast<std::size_t> ('0' + i)] = static_cast<std::int8_t> (52 + i);
            t['+'] = 62;
            t['/'] = 63;
            return t;
        }
    }

    std::optional<std::string> getOptionalString (const nlohmann::json& json, const std::string& key)
    {
        const auto* m = findMember (json, key);
        if (m != nullptr && m->is_string())
            return m->get<std::string>();
        return std::nullopt;
    }

    std::optional<double> getOptionalDouble (const nlohmann::json& json, const std::string& key)
    {
        const auto* m = findMember (json, key);
        if (m != nullptr && m->is_number())
            return m->get<double>();
        return std::nullopt;
    }

    std::optional<std::int32_t> getOptionalInt (const nlohmann::json& json, const std::string& key)
    {
        const auto* m = findMember (json, key);
        if (m == nullptr || ! m->is_number())
            return std::nullopt;
        // NaN counts as absent. This must come before getInt, which would otherwise turn it into a
        // plausible 0.
        if (m->is_number_float() && std::isnan (m->get<double>()))
            return std::nullopt;
        // getInt holds out-of-range values at the limits; the fallback is never used here.
        return getInt (json, key, 0);
    }

    std::int64_t getInt64 (const nlohmann::json& json, const std::string& key, std::int64_t fallback)
    {
        const auto* m = findMember (json, key);
        if (m == nullptr || ! m->is_number())
            return fallback;
        // Tested before is_number_integer, which is also true for unsigned values. One past the
        // signed maximum is held there instead of turning negative.
        if (m->is_number_unsigned())
        {
            const auto u = m->get<std::uint64_t>();
            return u > static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                             : static_cast<std::int64_t> (u);
        }
        if (m->is_number_integer())
            return m->get<std::int64_t>();
        // Cuts toward zero, so -2.7 gives -2.
        const double d = std::trunc (m->get<double>());
        if (std::isnan (d))
            return fallback;
        // Converting a double beyond the int64 range is undefined: hold it at the limits.
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        // As a double this literal is 2 to the 63rd, the first value too large, hence >= and not
        // >.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t> (d);
    }

    std::optional<std::string> parseOptionalString (const nlohmann::json& json, const std::string& key)
    {
        const auto* m = findMember (json, key);
        if (m == nullptr || m->is_null())
            return std::nullopt;
        return m->get<std::string>();   // throws type_error 302 for any other kind
    }

    // Booleans count as 1 or 0, and other kinds that are not numbers throw.
    std::int32_t strictInt (const nlohmann::json& value)
    {
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;
        if (! value.is_number())
            return value.get<std::int32_t>();   // throws type_error 302
        // The bare value is wrapped in a one-member object so that getInt's range handling applies
        // here too.
        return getInt (nlohmann::json { { "v", value } }, "v", 0);
    }

    // Skipped elements leave no gap: ["a", 3, "b"] gives two texts, so positions may differ from
    // the input.
    std::vector<std::string> parseStringArrayDirect (const nlohmann::json& value)
    {
        std::vector<std::string> out;
        if (! value.is_array())
            return out;
        for (const auto& e : value)
            if (e.is_string())
                out.push_back (e.get<std::string>());
        return out;
    }

    std::vector<std::string> leerTextos (const nlohmann::json& json, const std::string& key)
    {
        const auto* m = findMember (json, key);
        return m != nullptr ? parseStringArrayDirect (*m) : std::vector<std::string> {};
    }

    std::map<std::string, std::string> parseStringMap (const nlohmann::json& value)
    {
        std::map<std::string, std::string> out;
        if (! value.is_object())
            return out;
        for (const auto& [k, v] : value.items())
            if (v.is_string())
                out.emplace (k, v.get<std::string>());
        return out;
    }

    nlohmann::json mapToJson (const std::map<std::string, std::string>& map)
    {
        // Starting from an object makes an empty map come out as {} and not null.
        auto out = nlohmann::json::object();
        for (const auto& [k, v] : map)
            out[k] = v;
        return out;
    }

    // Decodes leniently: characters outside the alphabet, such as line breaks and the '=' padding,
    // are skipped. Text over the length limit gives an empty result, the same as empty text, so
    // callers cannot tell the two apart.
    std::vector<std::uint8_t> parseBase64 (const std::string& text)
    {
        static constexpr auto values = base64Values();
        std::vector<std::uint8_t> out;
        if (text.size() > kMaxBase64Chars)
            return out;
        // Room for the largest possible result: 7 characters reserve 6 bytes and decode to at most
        // 5.
        if (text.size() >= 2)
            out.reserve (text.size() / 4 * 3 + 3);

        std::uint32_t accumulator = 0;
        int pending = 0;
        for (const char c : text)
        {
            const auto v = values[static_cast<unsigned char> (c)];
            if (v < 0)
                continue;
            accumulator = ((accumulator << 6) | static_cast<std::uint32_t> (v)) & 0xFFFFFFu;
            // pending counts the bits not yet written. The first character of a group only stores
            // 6. For "TWFu", T (19) and W (22) make 1238 with 12 bits, and shifting by 4 gives 77,
            // 'M', leaving 4 bits for the next byte. Bits left at the end are dropped.
            if (pending < 2)
            {
                pending += 6;
                continue;
            }
            pending -= 2;
            out.push_back (static_cast<std::uint8_t> ((accumulator >> pending) & 0xFFu));
        }
        return out;
    }
}
