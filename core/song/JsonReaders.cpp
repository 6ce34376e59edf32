/*
 * Looks up one member at a time and checks its JSON type before converting it, so unexpected input
 * ends in a fallback instead of a type error. The typed readers all go through findMember, which
 * treats a non-object like a missing key. Scalars come back as copies, while findMember, getArray
 * and getObject hand out a pointer or reference into the caller's document, which must outlive its
 * use.
 */
#include "core/song/JsonReaders.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace corvantix::cloud
{
    namespace
    {
        template <typename Int>
        std::int32_t clampToInt32 (Int v) noexcept
        {
            constexpr auto lo = std::numeric_limits<std::int32_t>::min();
            constexpr auto hi = std::numeric_limits<std::int32_t>::max();
            // The lower test is compiled for signed types only: against an unsigned v, lo would
            // convert to a huge value and nearly every input would come back as the minimum.
            if constexpr (std::is_signed_v<Int>)
                if (v < lo)
                    return lo;
            if (v > static_cast<Int> (hi))
                return hi;
            return static_cast<std::int32_t> (v);
        }
    }

    const nlohmann::json* findMember (const nlohmann::json& json, const std::string& key)
    {
        if (! json.is_object())
            return nullptr;
        const auto it = json.find (key);
        return it != json.end() ? &*it : nullptr;
    }

    std::string getString (const nlohmann::json& json, const std::string& key, const std::string& fallback)
    {
        const auto* m = findMember (json, key);
        return m != nullptr && m->is_string() ? m->get<std::string>() : fallback;
    }

    std::int32_t getInt (const nlohmann::json& json, const std::string& key, std::int32_t fallback)
    {
        const auto* m = findMember (json, key);
        if (m == nullptr)
            return fallback;
        // The library counts unsigned values as integers too, so this test comes first; read as
        // int64, a value above 2^63 - 1 would turn negative and be held at the wrong limit.
        if (m->is_number_unsigned())
            return clampToInt32 (m->get<std::uint64_t>());
        if (m->is_number_integer())
            return clampToInt32 (m->get<std::int64_t>());
        if (m->is_number_float())
        {
            const double d = std::trunc (m->get<double>());
            // Infinities pass this test and are held at the limits below.
            if (std::isnan (d))
                return fallback;
            // Converting a double beyond the int32 range is undefined: hold it at the limits.
            if (d <= -2147483648.0)
                return std::numeric_limits<std::int32_t>::min();
            if (d >= 2147483647.0)
                return std::numeric_limits<std::int32_t>::max();
            return static_cast<std::int32_t> (d);
        }
        return fallback;
    }

    double getDouble (const nlohmann::json& json, const std::string& key, double fallback)
    {
        const auto* m = findMember (json, key);
        return m != nullptr && m->is_number() ? m->get<double>() : fallback;
    }

    bool getBool (const nlohmann::json& json, const std::string& key, bool fallback)
    {
        const auto* m = findMember (json, key);
        return m != nullptr && m->is_boolean() ? m->get<bool>() : fallback;
    }

    const nlohmann::json& getArray (const nlohmann::json& json, const std::string& key)
    {
        // One shared empty value serves every failed lookup, so the returned reference stays valid
        // when the member is absent.
        static const nlohmann::json empty = nlohmann::json::array();
        const auto* m = findMember (json, key);
        return m != nullptr && m->is_array() ? *m : empty;
    }

    const nlohmann::json& getObject (const nlohmann::json& json, const std::string& key)
    {
        static const nlohmann::json empty = nlohmann::json::object();
        const auto* m = findMember (json, key);
        return m != nullptr && m->is_object() ? *m : empty;
    }
}
