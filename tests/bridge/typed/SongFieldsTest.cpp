#include "tests/bridge/typed/SongFieldsOf.h"
#include "tests/bridge/typed/TypedCommandSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace typedtest;

/** What the adapter dispatches for a "LOAD_SONG" table carrying the song as text or as fields. */
juce::String asText (const std::string& json)
{
    flatbuffers::FlatBufferBuilder b;
    return run (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "r", json.c_str()).Union()));
}

juce::String asFields (const std::string& json)
{
    flatbuffers::FlatBufferBuilder b;
    const auto fields = SongFieldsOf (json).build (b);
    return run (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "r", nullptr, fields).Union()));
}

/** Fields put together by hand, as a faulty page might send them. */
juce::String rawFields (std::vector<int32_t> kinds, std::vector<int32_t> counts, std::vector<double> numbers, std::vector<std::string> texts,
                        std::vector<std::string> keys)
{
    flatbuffers::FlatBufferBuilder b;
    const auto t = b.CreateVectorOfStrings (texts), k = b.CreateVectorOfStrings (keys);
    const auto fields = cb::CreateSongFields (b, b.CreateVector (kinds), b.CreateVector (counts), b.CreateVector (numbers), t, k);
    return run (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "r", nullptr, fields).Union()));
}
} // namespace

// A song sent as typed fields reaches the handlers as the very message its JSON text gives:
// keys in order, whole numbers as whole (past 32 bits too), fractions, texts beyond ASCII,
// nulls, empty lists and objects, nesting, and an "action" of its own replaced in place.
TEST (SongFields, GiveTheMessageTheSongsJsonTextGives)
{
    const std::string songs[] = {
        R"({"songId": "a", "bpm": 120, "numBars": 1600})",
        R"({"songId": "c\u00e9", "name": "Canci\u00f3n \u266a", "bpm": 92.5, "duration": 240.125, "timeSignature": [6, 8]})",
        R"({"tracks": [{"id": "t1", "url": "/a.flac", "volume": -3.5, "muted": false}, {"id": "t2", "url": "/b.flac", "volume": 0, "muted": true}]})",
        R"({"big": 5000000000, "negative": -7, "none": null, "empty": [], "nothing": {}, "deep": [[[{"x": [1, 2.5, "3"]}]]]})",
        R"({"action": "PLAY", "songId": "z", "skipPeaks": true})",
    };
    for (const auto& song : songs)
    {
        const auto expected = asText (song);
        ASSERT_TRUE (expected.startsWith ("{")) << expected;
        EXPECT_EQ (asFields (song), expected) << song;
    }
    // Text sent beside the fields is not read.
    flatbuffers::FlatBufferBuilder b;
    const auto fields = SongFieldsOf (R"({"songId": "f"})").build (b);
    EXPECT_EQ (run (envelope (b, cb::ToNativePayload_LoadSong, cb::CreateLoadSongDirect (b, "r", "{\"songId\": \"t\"}", fields).Union())),
               juce::String ("{\"songId\": \"f\", \"action\": \"LOAD_SONG\"}"));
}

// Fields that do not add up are refused whole, with the page told, and nothing is loaded.
TEST (SongFields, ThatDoNotAddUpAreRefused)
{
    struct Case { const char* name; juce::String got; };
    const Case cases[] = {
        { "an object's count past the values given", rawFields ({ 7, 5 }, { 2 }, {}, { "a" }, { "k", "l" }) },
        { "a member without its key", rawFields ({ 7, 5 }, { 1 }, {}, { "a" }, {}) },
        { "a number without its value", rawFields ({ 7, 3 }, { 1 }, {}, {}, { "k" }) },
        { "a value left over after the song", rawFields ({ 7, 5, 0 }, { 1 }, {}, { "a" }, { "k" }) },
        { "a kind that does not exist", rawFields ({ 7, 9 }, { 1 }, {}, {}, { "k" }) },
        { "a negative count", rawFields ({ 7 }, { -1 }, {}, {}, {}) },
        { "a whole number with a fraction", rawFields ({ 7, 4 }, { 1 }, { 1.5 }, {}, { "k" }) },
        { "text that is not UTF-8", rawFields ({ 7, 5 }, { 1 }, {}, { "\xff\xfe" }, { "k" }) },
        { "a key that is not UTF-8", rawFields ({ 7, 0 }, { 1 }, {}, {}, { "\xc3" }) },
        { "an empty key", rawFields ({ 7, 0 }, { 1 }, {}, {}, { "" }) },
        { "lists nested past the caps", rawFields (std::vector<int32_t> (40001, 6), std::vector<int32_t> (40001, 1), {}, {}, {}) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.got, juce::String ("REFUSED LOAD_SONG")) << c.name;
    // A song that is not an object is no song: nothing goes to the handlers, as with such text.
    EXPECT_EQ (rawFields ({ 5 }, {}, {}, { "a" }, {}), asText ("\"a\""));
    EXPECT_EQ (rawFields ({}, {}, {}, {}, {}), juce::String());
}
