/*
 * Checks how JSON becomes cues, state maps, overrides and the song map context, how a state map is
 * written back, and how a whole request is resolved from JSON to JSON. The readers are lenient: a
 * missing member or one of the wrong kind takes its default instead of throwing, and in most lists
 * a bad element still holds its place. The last test runs the readers, the resolver and the writer
 * together.
 */
#include "core/song/AutomationJson.h"
#include "core/song/JsonReaders.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace automationjson
{

using namespace corvantix::automation;
using nlohmann::json;

namespace
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
}

//==============================================================================
struct GetIntRow { const char* name; json value; std::int32_t expected; };
class GetIntRows : public ::testing::TestWithParam<GetIntRow> {};

// The fallback of -7 is not the converted value of any row, so a result of -7 shows that the
// fallback was taken.
TEST_P (GetIntRows, ReadsWholeNumbersOrFallsBack)
{
    const auto& r = GetParam();
    EXPECT_EQ (corvantix::cloud::getInt (json { { "k", r.value } }, "k", -7), r.expected) << r.name;
}

// Fractions are cut toward zero and the result is held within 32 bits, so 2.9 gives 2 and 1e300
// gives 2147483647. NaN has no nearest limit, so it takes the fallback, as text, booleans and null
// do.
INSTANTIATE_TEST_SUITE_P (Rows, GetIntRows, ::testing::Values (
    GetIntRow { "integer", json (3), 3 },
    GetIntRow { "negative integer", json (-3), -3 },
    GetIntRow { "float truncated toward zero", json (2.9), 2 },
    GetIntRow { "negative float truncated toward zero", json (-2.9), -2 },
    GetIntRow { "text", json ("3"), -7 },
    GetIntRow { "boolean", json (true), -7 },
    GetIntRow { "null", json (nullptr), -7 },
    GetIntRow { "huge unsigned held at the limit", json (std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int32_t>::max() },
    GetIntRow { "huge negative held at the limit", json (std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int32_t>::min() },
    GetIntRow { "huge float held at the limit", json (1e300), std::numeric_limits<std::int32_t>::max() },
    GetIntRow { "NaN float falls back", json (std::numeric_limits<double>::quiet_NaN()), -7 }), corvantix::testing::RowName {});

TEST (AutomationJson, MemberReadersFallBackOnNonObjects)
{
    EXPECT_EQ (corvantix::cloud::getInt (json::array ({ 1 }), "k", 5), 5);
    EXPECT_EQ (corvantix::cloud::getString (json ("x"), "k", "f"), "f");
    EXPECT_EQ (corvantix::cloud::getString (json { { "k", 12 } }, "k", "f"), "f") << "a number is not a text";
    EXPECT_EQ (corvantix::cloud::getString (json { { "k", "v" } }, "k", "f"), "v");
}

TEST (AutomationJson, ValuesByKind)
{
    // The comparison covers the kind held as well as the value. JSON stores signed, unsigned and
    // floating-point numbers as separate kinds, and all three must arrive as a double.
    EXPECT_EQ (parseValue (json ("on")), AutomationValue { std::string ("on") });
    EXPECT_EQ (parseValue (json (true)), AutomationValue { true });
    EXPECT_EQ (parseValue (json (3)), AutomationValue { 3.0 });
    EXPECT_EQ (parseValue (json (3u)), AutomationValue { 3.0 });
    for (const auto& other : { json (nullptr), json::array(), json::object() })
        EXPECT_EQ (parseValue (other), AutomationValue { 0.0 }) << other.dump();

    EXPECT_TRUE (valueToJson (1.0).is_number_float()) << "1 is written as 1.0";
    EXPECT_EQ (valueToJson (1.0).dump(), "1.0");
    EXPECT_TRUE (valueToJson (false).is_boolean());
    EXPECT_EQ (valueToJson (std::string ("x")), json ("x"));
}

TEST (AutomationJson, CuesTakeDefaultsForMissingOrWrongKinds)
{
    // A wrong kind costs only the field it is in. The second action has no value and gets 0.0, the
    // third has a number as its target and gets an empty one, and "junk" becomes an action with
    // nothing set.
    const auto cues = parseCues (json::parse (R"([
        {"id": "a", "time": 12.5, "transitionBeats": 4, "aparicionId": "e1",
         "actions": [{"targetId": "t1", "control": "volume", "value": -6},
                     {"targetId": "t1", "control": "volume"},
                     {"targetId": 7, "control": "mute", "value": true},
                     "junk"]},
        {"time": "12", "transitionBeats": null, "actions": {"not": "an array"}, "id": 5},
        42
    ])"));

    // An assertion that ends the test, because the lines below index the first three cues.
    ASSERT_EQ (cues.size(), 3u) << "every element is a cue, whatever its kind";
    EXPECT_EQ (cues[0], (Cue { "a", 12.5, 4, { { "t1", "volume", -6.0 }, { "t1", "volume", 0.0 }, { "", "mute", true }, { "", "", 0.0 } }, "e1" }));
    EXPECT_EQ (cues[1], Cue {}) << "a text time is not a number";
    EXPECT_EQ (cues[2], Cue {});

    // The text "[]" is a JSON string, and its content is not parsed a second time.
    for (const auto& notAnArray : { json (nullptr), json::object(), json ("[]"), json (3) })
        EXPECT_TRUE (parseCues (notAnArray).empty());
}

TEST (AutomationJson, StateMapsAndOverrides)
{
    const auto state = parseStateMap (json::parse (R"({"click:mute": true, "t1:volume": 0.5, "odd": null, "name": "x"})"));
    EXPECT_EQ (state, (StateMap { { "click:mute", true }, { "t1:volume", 0.5 }, { "odd", 0.0 }, { "name", std::string ("x") } }));
    EXPECT_TRUE (parseStateMap (json::array ({ 1, 2 })).empty());

    const auto overrides = parseOverrides (json::parse (R"([{"targetId": "t1", "control": "volume"}, {}, 3])"));
    // The empty object and the number 3 become empty overrides and are not skipped, so the list
    // keeps its length.
    EXPECT_EQ (overrides, (std::vector<Override> { { "t1", "volume" }, {}, {} }));
    EXPECT_TRUE (parseOverrides (json::object()).empty());

    EXPECT_EQ (stateMapToJson ({}), json::object());
    // The JSON library keeps object members sorted by key, which makes this exact text stable.
    // "odd" was read from null as 0.0 and is written as that number.
    EXPECT_EQ (stateMapToJson (state).dump(), R"({"click:mute":true,"name":"x","odd":0.0,"t1:volume":0.5})");
    EXPECT_EQ (parseStateMap (stateMapToJson (state)), state) << "the written form reads back";
}

TEST (AutomationJson, SongMapContext)
{
    const auto context = parseSongMapContext (json::parse (R"({
        "active": true, "index": 1.7,
        "entries": [{"sectionId": "s1", "trimStart": 1, "trimEnd": 0.5, "id": "e1", "propias": {"automatizacion": true}},
                    {"sectionId": "s2", "propias": {"automatizacion": 1}},
                    {"propias": true}, "junk"],
        "sections": [{"id": "s1", "startTime": 10, "duration": 20}, {"id": 3}],
        "sinSeccion": [{"entrada": 2.9, "inicio": 10},
                       {"entrada": 0, "inicio": 30, "fin": 30},
                       {"inicio": 5, "fin": 8},
                       {"entrada": "0", "inicio": 5, "fin": 8},
                       {"entrada": -1, "inicio": 0, "fin": "7"},
                       {"entrada": 1, "inicio": 4, "fin": 6},
                       7]
    })"));

    EXPECT_TRUE (context.active);
    EXPECT_EQ (context.index, 1);
    // Only the boolean true inside a "propias" object marks an entry as having its own automation.
    // The number 1 does not count, nor does a "propias" that is itself true.
    EXPECT_EQ (context.entries, (std::vector<Entry> { { "s1", 1, 0.5, "e1", true }, { "s2", 0, 0, "", false }, {}, {} }));
    EXPECT_EQ (context.sections, (std::vector<Section> { { "s1", 10, 20 }, { "", 0, 0 } }));
    // Three of the seven elements survive. 2.9 is cut to entry 2, and an end that is missing or is
    // a text means the stretch is open, so it becomes infinity. Dropped are the stretch from 30 to
    // 30, which has no length, the two without a numeric "entrada", and the 7.
    EXPECT_EQ (context.sinSeccion, (std::vector<TramoSinSeccion> { { 2, 10, kInf }, { -1, 0, kInf }, { 1, 4, 6 } }));

    EXPECT_EQ (parseSongMapContext (json::array()), SongMapContext {});
    // "yes" is not a boolean and "2" is not a number, so both fields keep their defaults.
    EXPECT_EQ (parseSongMapContext (json::parse (R"({"active": "yes", "index": "2"})")), SongMapContext {});
}

TEST (AutomationJson, ResolveRequest)
{
    EXPECT_EQ (resolveAutomationAtTimeJson (json::object()), json::object()) << "bpm 0 gives the empty base state";
    EXPECT_EQ (resolveAutomationAtTimeJson (json ("not a request")), json::object());

    const auto request = json::parse (R"({
        "cues": [{"time": 10, "transitionBeats": 4, "actions": [{"targetId": "t1", "control": "volume", "value": -12}]},
                 {"time": 11, "actions": [{"targetId": "click", "control": "mute", "value": true},
                                          {"targetId": "t2", "control": "volume", "value": -3}]}],
        "time": 11, "bpm": 120,
        "baseState": {"t1:volume": 0, "t3:volume": -1},
        "overrides": [{"targetId": "t2", "control": "volume"}],
        "songMap": {"active": false}
    })");
    // At 120 bpm the 4 beats last 2 s, so at 11 s the ramp from 0 to -12 is halfway, at -6. The
    // mute cue lies exactly at 11 s and applies. t2 is overridden and left out although a cue sets
    // it, and t3 passes through from the base state.
    EXPECT_EQ (resolveAutomationAtTimeJson (request), json::parse (R"({"click:mute": true, "t1:volume": -6.0, "t3:volume": -1.0})"));
}

} // namespace automationjson
