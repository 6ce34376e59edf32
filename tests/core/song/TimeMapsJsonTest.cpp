/*
 * Checks reading beat, tempo and metre maps from JSON and writing them back. Reading is lenient:
 * bad fields fall back to defaults and the rest of the map survives, so the tests check defaults
 * first and the round trip last.
 */
#include "core/song/TimeMapsJson.h"

#include <gtest/gtest.h>

using namespace corvantix::timing;
using nlohmann::json;

TEST (TimeMapsJson, BeatmapsReadWithDefaultsAndNeverFail)
{
    const auto map = beatmapFromJson (json::parse (R"([
        { "time": 0.5, "beatNum": 2, "isPhantom": true },
        { "time": 1.0 },
        { "time": "2", "beatNum": 3.9, "isPhantom": 1 },
        7, null,
        { "beatNum": 1e20 },
        { "beatNum": -5000000000 }
    ])"));

    // Seven elements go in; 7 and null are not objects and are dropped, so indices 3 and 4 below
    // are the two huge beat numbers, clamped to the 32-bit limits.
    ASSERT_EQ (map.size(), 5u);
    EXPECT_EQ (map[0], (BeatmapEntry { 0.5, 2, true }));
    EXPECT_EQ (map[1], (BeatmapEntry { 1.0, 1, false }));
    EXPECT_EQ (map[2], (BeatmapEntry { 0.0, 3, false })) << "wrong kinds give defaults; floats truncate";
    EXPECT_EQ (map[3].beatNum, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ (map[4].beatNum, std::numeric_limits<std::int32_t>::min());

    // Anything but an array, here an object and null, gives an empty map.
    EXPECT_TRUE (beatmapFromJson (json::object()).empty());
    EXPECT_TRUE (beatmapFromJson (json()).empty());
}

TEST (TimeMapsJson, TempoAndMetreMapsReadWithDefaults)
{
    const auto tempo = tempoMapFromJson (json::parse (R"([ { "time": 8, "bpm": 90 }, { "time": 16 }, {} ])"));
    // A missing tempo reads as 120 and a missing time as 0.
    EXPECT_EQ (tempo, (TempoMap { { 8, 90 }, { 16, 120 }, { 0, 120 } }));

    const auto metres = timeSignatureMapFromJson (json::parse (R"([
        { "time": 0, "timeSignature": { "numerator": 6, "denominator": 8 } },
        { "time": 12.5, "timeSignature": { "numerator": 3 } },
        { "time": 20, "timeSignature": "3/4" },
        { "time": 30 }
    ])"));
    // Defaults apply per field: a numerator of 3 alone becomes 3/4, while the text "3/4" is not
    // parsed and gives 4/4.
    EXPECT_EQ (metres, (TimeSignatureMap { { 0, { 6, 8 } }, { 12.5, { 3, 4 } }, { 20, { 4, 4 } }, { 30, { 4, 4 } } }));
    EXPECT_EQ (timeSignatureFromJson (json::array()), (TimeSignature { 4, 4 }));
}

TEST (TimeMapsJson, WrittenMapsReadBackTheSame)
{
    const Beatmap beats { { 0.0, 1, false }, { 0.25, 2, true } };
    const TempoMap tempo { { 0, 120 }, { 4, 96.5 } };
    const TimeSignatureMap metres { { 0, { 7, 8 } }, { 3.5, { 4, 4 } } };

    // Going through dump and parse also proves that the numbers survive as text.
    EXPECT_EQ (beatmapFromJson (json::parse (toJson (beats).dump())), beats);
    EXPECT_EQ (tempoMapFromJson (json::parse (toJson (tempo).dump())), tempo);
    EXPECT_EQ (timeSignatureMapFromJson (json::parse (toJson (metres).dump())), metres);
    EXPECT_EQ (toJson (beats)[1], json::parse (R"({ "time": 0.25, "beatNum": 2, "isPhantom": true })"));
}
