/*
 * Converts beat, tempo and time-signature maps to and from JSON. A map reader gives readArray a
 * small function that builds one entry from one object, and that function takes its fields through
 * readNumber, readInt32 and readBool, which put a default in place of a missing or wrongly typed
 * value. Entries keep the order of the array; nothing here sorts them or compares them with their
 * neighbours. The writers use the keys the readers look for, so their output can be read back. No
 * state is kept between calls.
 */
#include "core/song/TimeMapsJson.h"

#include "core/song/NumberGuards.h"

#include <cmath>
#include <limits>

namespace corvantix::timing
{
    namespace
    {
        // Integers count as numbers too: 120 comes back as 120.0, while the string "120" gives the
        // fallback.
        double readNumber (const nlohmann::json& object, const char* key, double fallback)
        {
            const auto found = object.find (key);
            if (found == object.end() || ! found->is_number())
                return fallback;
            return found->get<double>();
        }

        /** A whole number held in 32 bits: floats truncate toward zero, out-of-range values clamp. */
        std::int32_t readInt32 (const nlohmann::json& object, const char* key, std::int32_t fallback)
        {
            const auto found = object.find (key);
            if (found == object.end() || ! found->is_number())
                return fallback;

            constexpr auto lo = std::numeric_limits<std::int32_t>::min();
            constexpr auto hi = std::numeric_limits<std::int32_t>::max();
            // Unsigned values are tested first because is_number_integer is true for them as well.
            // Read as a signed 64-bit number, a huge one would turn negative and clamp to the
            // wrong end. For example, 3000000000 gives 2147483647.
            if (found->is_number_unsigned())
                return found->get<std::uint64_t>() > static_cast<std::uint64_t> (hi) ? hi
                                                                                      : static_cast<std::int32_t> (found->get<std::uint64_t>());
            if (found->is_number_integer())
            {
                const auto v = found->get<std::int64_t>();
                return v < lo ? lo : v > hi ? hi : static_cast<std::int32_t> (v);
            }

            // NaN has to leave before the cast, since it passes neither limit test and casting it
            // is undefined. Infinities are caught by the limits: -2.7 gives -2, and 1e12 gives
            // 2147483647.
            const double v = std::trunc (found->get<double>());
            if (std::isnan (v))
                return fallback;
            return v <= lo ? lo : v >= hi ? hi : static_cast<std::int32_t> (v);
        }

        // Only a JSON true or false is taken; 1, 0 and "true" give the fallback.
        bool readBool (const nlohmann::json& object, const char* key, bool fallback)
        {
            const auto found = object.find (key);
            return (found != object.end() && found->is_boolean()) ? found->get<bool>() : fallback;
        }

        template <typename Entry, typename ReadOne>
        std::vector<Entry> readArray (const nlohmann::json& value, ReadOne readOne)
        {
            std::vector<Entry> out;
            if (! value.is_array())
                return out;
            // A skipped element leaves no gap, so an entry's index can differ from its place in
            // the JSON: an object, the number 5 and another object give two entries.
            for (const auto& element : value)
                if (element.is_object())
                    out.push_back (readOne (element));
            return out;
        }
    }

    Beatmap beatmapFromJson (const nlohmann::json& value)
    {
        return readArray<BeatmapEntry> (value, [] (const nlohmann::json& o) {
            return BeatmapEntry { readNumber (o, "time", 0.0), readInt32 (o, "beatNum", 1), readBool (o, "isPhantom", false) };
        });
    }

    TempoMap tempoMapFromJson (const nlohmann::json& value)
    {
        return readArray<TempoMapEntry> (value, [] (const nlohmann::json& o) {
            return TempoMapEntry { readNumber (o, "time", 0.0), readNumber (o, "bpm", 120.0) };
        });
    }

    TimeSignature timeSignatureFromJson (const nlohmann::json& value)
    {
        if (! value.is_object())
            return {};
        return { readInt32 (value, "numerator", 4), readInt32 (value, "denominator", 4) };
    }

    TimeSignatureMap timeSignatureMapFromJson (const nlohmann::json& value)
    {
        return readArray<TimeSignatureMapEntry> (value, [] (const nlohmann::json& o) {
            // The key is tested for presence before the iterator is dereferenced. A value that is
            // present but not an object is left to timeSignatureFromJson, which returns the
            // default signature.
            const auto signature = o.find ("timeSignature");
            return TimeSignatureMapEntry { readNumber (o, "time", 0.0),
                                           signature == o.end() ? TimeSignature {} : timeSignatureFromJson (*signature) };
        });
    }

    nlohmann::json toJson (const Beatmap& map)
    {
        // Starting from an explicit array makes an empty map come out as [] and not as null.
        auto out = nlohmann::json::array();
        for (const auto& b : map)
            out.push_back ({ { "time", b.time }, { "beatNum", b.beatNum }, { "isPhantom", b.isPhantom } });
        return out;
    }

    nlohmann::json toJson (const TempoMap& map)
    {
        auto out = nlohmann::json::array();
        for (const auto& e : map)
            out.push_back ({ { "time", e.time }, { "bpm", e.bpm } });
        return out;
    }

    nlohmann::json toJson (const TimeSignature& signature)
    {
        return { { "numerator", signature.numerator }, { "denominator", signature.denominator } };
    }

    nlohmann::json toJson (const TimeSignatureMap& map)
    {
        // The signature is nested in its own object, the shape timeSignatureMapFromJson reads: 3/4
        // at 8 seconds has "time" 8.0 and a "timeSignature" holding numerator 3 and denominator 4.
        auto out = nlohmann::json::array();
        for (const auto& e : map)
            out.push_back ({ { "time", e.time }, { "timeSignature", toJson (e.timeSignature) } });
        return out;
    }
}
