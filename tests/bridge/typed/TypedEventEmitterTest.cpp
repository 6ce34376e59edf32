/*
 * Sends events out through the bridge and checks what reaches the page. JSON messages go in
 * through emitEvent and native structs through sendEvent; both end as a script text given to a
 * fake page, which undoes the quoting and keeps the id and the payload. The checks then decode the
 * base64 data back into an event, look into the raw buffer to see whether a field was stored or
 * left to its default, or compare the script text itself. Events are found by position, so the
 * order of the sends in a test is part of what it expects.
 */
#include "bridge/typed/TypedEventEmitter.h"
#include "tests/bridge/typed/TypedEventSamples.h"
#include "tests/support/TypedEventDecoder.h"

#include "corvantix_bridge_generated.h"

#include <gtest/gtest.h>

namespace cb = corvantix::bridge;
using corvantix::typed::sendEvent;

namespace
{
/** A page that keeps every event it is sent, read back from the script. */
struct Page : FrontendView
{
    // The json text is kept beside the parsed payload so that a test can check the exact
    // characters sent, such as the quotes around a bare string.
    struct Event { juce::String id; juce::String json; juce::var payload; };
    std::vector<Event> events;

    void evaluarScript (const juce::String& script) override
    {
        // The id is the first double-quoted text of the script. The body runs from the first `",
        // '` to the last `');`, so the same characters inside the payload do not end it early.
        const auto idStart = script.indexOfChar ('"') + 1;
        const auto id = script.substring (idStart, script.indexOfChar (idStart, '"'));
        auto body = script.fromFirstOccurrenceOf (", '", false, false).upToLastOccurrenceOf ("');", false, false);
        std::string json;
        const auto raw = body.toStdString();
        // Undoes one level of escaping: the backslash is dropped and the character after it is
        // kept as it stands. A JSON newline escape arrives as `\\n` and comes back as `\n`, which
        // the JSON parser then reads.
        for (size_t i = 0; i < raw.size(); ++i)
            json.push_back (raw[i] == '\\' ? raw[++i] : raw[i]);
        // JSON::fromString also accepts a bare value such as "LOAD_PROGRESS", which JSON::parse
        // would turn down.
        events.push_back ({ id, juce::String::fromUTF8 (json.c_str()), juce::JSON::fromString (json) });
    }

    juce::StringArray actions() const
    {
        // A payload that is not an object has no action and adds an empty string, so the positions
        // here match those in events.
        juce::StringArray out;
        for (const auto& e : events)
            out.add (e.payload.getProperty ("action", {}).toString());
        return out;
    }

    // at() throws when fewer events arrived than the test expects, so the test fails instead of
    // reading past the end.
    juce::var typed (size_t i) const { return typedtest::decodeEvent (events.at (i).payload.getProperty ("data", {}).toString()); }

    std::vector<uint8_t> bytes (size_t i) const
    {
        juce::MemoryOutputStream out;
        juce::Base64::convertFromBase64 (out, events.at (i).payload.getProperty ("data", {}).toString());
        return { static_cast<const uint8_t*> (out.getData()), static_cast<const uint8_t*> (out.getData()) + out.getDataSize() };
    }
};

/** Whether a table holds its own value for a field (a default is left out). */
bool has (const void* table, flatbuffers::voffset_t field) { return static_cast<const flatbuffers::Table*> (table)->CheckField (field); }

/** The event table of a finished buffer; throws when the buffer holds another. */
template <typename T>
const T& payloadOf (const std::vector<uint8_t>& bytes)
{
    // GetRoot does not verify anything, so this suits only buffers the test has just had built.
    // payload_as gives null when the union's type names another table. The returned reference
    // points into bytes, which must outlive it.
    const auto* root = flatbuffers::GetRoot<cb::FromNativeMessage> (bytes.data());
    const auto* table = root != nullptr ? root->template payload_as<T>() : nullptr;
    if (table == nullptr)
        throw std::runtime_error ("another event table");
    return *table;
}

struct Emitter
{
    // The page stands before the bridge because members are initialised in declaration order and
    // the bridge is built from the page.
    Page page;
    TypedBridge bridge { page };
    std::vector<corvantix::typed::ServerStatus> statuses;

    void emit (const juce::String& id, const juce::var& m)
    {
        corvantix::typed::emitEvent (page, bridge, id, m, [this] (const corvantix::typed::ServerStatus& s) { statuses.push_back (s); });
    }
    void emit (const char* json) { emit ("fromNative", juce::JSON::parse (json)); }
};
} // namespace

TEST (TypedEventEmitter, EachActionLeavesInTheFormsOfItsRowAndIsCountedOnce)
{
    Emitter e;
    // The counter belongs to the whole process and may already have moved in other tests, so only
    // the difference is compared.
    const auto before = g_bridgeEmitCount.load();
    e.emit (R"({"action": "LOAD_PROGRESS", "songId": "s", "trackIndex": 1, "totalTracks": 3, "progress": 40})");
    e.emit (R"({"action": "SESSION_LOADED", "songId": "s", "audioDuration": 12.5, "sampleRate": 48000, "trackCount": 3, "wasPreloaded": true})");
    e.emit (R"({"action": "PLAYBACK_UPDATE", "position": 1.0})");
    e.emit ("fromNative", "LOAD_PROGRESS");
    e.emit ("otroCanal", juce::JSON::parse (R"({"action": "LOAD_PROGRESS"})"));
    EXPECT_EQ (g_bridgeEmitCount.load() - before, 5u);

    // Five emits give six page events: SESSION_LOADED leaves twice, first as JSON and then typed,
    // yet counts once. LOAD_PROGRESS leaves typed only and PLAYBACK_UPDATE as JSON only. The bare
    // string has no action, hence the empty entry.
    EXPECT_EQ (e.page.actions(), juce::StringArray ({ "TYPED_BRIDGE_V1", "SESSION_LOADED", "TYPED_BRIDGE_V1", "PLAYBACK_UPDATE", "", "LOAD_PROGRESS" }));
    EXPECT_EQ (e.page.events[4].json, "\"LOAD_PROGRESS\"");
    // The same action on another channel than "fromNative" keeps its JSON form, although it has a
    // typed one.
    EXPECT_EQ (e.page.events[5].id, "otroCanal");

    const auto progress = e.page.typed (0);
    EXPECT_EQ (progress["action"], juce::var ("LOAD_PROGRESS"));
    EXPECT_EQ ((int) progress["progress"], 40);
    const auto loaded = e.page.typed (2);
    EXPECT_EQ (loaded["action"], juce::var ("SESSION_LOADED"));
    // The message had no requestId; the typed event gives an empty string for it.
    EXPECT_EQ (loaded["requestId"], juce::var (""));
    EXPECT_EQ ((double) loaded["audioDuration"], 12.5);
    EXPECT_TRUE ((bool) loaded["wasPreloaded"]);
    EXPECT_FALSE ((bool) loaded["wasPreStretched"]);

    // The envelope is exactly {"action", "data"}, and its base64 is whole.
    auto* envelope = e.page.events[0].payload.getDynamicObject();
    ASSERT_NE (envelope, nullptr);
    // Properties keep the order in which they were written, so index 1 is the second one. Padded
    // base64 has a length that is a multiple of four.
    EXPECT_EQ (envelope->getProperties().size(), 2);
    EXPECT_EQ (envelope->getProperties().getName (1).toString(), "data");
    EXPECT_EQ (e.page.events[0].payload["data"].toString().length() % 4, 0);
}

TEST (TypedEventEmitter, ValuesAreReadByTheFrameworkRulesWithTheRowsOwnDefaults)
{
    Emitter e;
    e.emit (R"({"action": "CLICK_SECTION_COMPLETE", "entryId": "a"})");
    e.emit (R"({"action": "CLICK_SECTION_COMPLETE", "entryId": "b", "seekTarget": 12.5})");
    e.emit (R"({"action": "STRETCH_COMPLETE", "songId": "s", "trabajo": 4294967301})");
    e.emit (R"({"action": "CLICK_SECTION_STARTED", "totalSamples": 1000.9, "samplesPerIteration": -3.7, "samplesPerBar": "96000"})");
    e.emit (R"({"action": "AUDIO_DEVICES_LIST", "drivers": "ALSA", "devices": ["a", "b"], "bufferSizes": [256, 512.9]})");
    e.emit (R"({"action": "MIDI_DEVICES_LIST"})");
    e.emit (R"({"action": "TRANSCODE_COMPLETE", "sizeBytes": 3000000000, "contentHash": ""})");
    e.emit (R"({"action": "TRANSCODE_COMPLETE", "progress": "7"})");
    e.emit (R"({"action": "SESSION_REMOTE_COMMAND", "clientId": "c", "command": {"action": "PLAY", "at": 1.5}})");
    e.emit (R"({"action": "LOAD_PROGRESS", "progress": "55", "trackIndex": 1e300})");

    size_t i = 0;
    // Each call moves on to the next event, so a result that is checked more than once has to be
    // kept in a variable.
    const auto next = [&] { return e.page.typed (i++); };
    // An absent seekTarget becomes -1, while one that is given passes unchanged.
    EXPECT_EQ ((double) next()["seekTarget"], -1.0);
    EXPECT_EQ ((double) next()["seekTarget"], 12.5);
    // 4294967301 is 2^32 + 5, and the 32-bit field keeps the low part, 5. The value wraps here,
    // whereas trackIndex at the end of this test is clamped.
    EXPECT_EQ ((juce::int64) next()["trabajo"], 5);
    const auto started = next();
    // Fractions are cut toward zero, so 1000.9 gives 1000 and -3.7 gives -3, and a number written
    // as text is parsed.
    EXPECT_EQ ((juce::int64) started["totalSamples"], 1000);
    EXPECT_EQ ((juce::int64) started["samplesPerIteration"], -3);
    EXPECT_EQ ((juce::int64) started["samplesPerBar"], 96000);
    const auto devices = next();
    // The channel count was absent and takes 2. The text "ALSA" stands where a list is expected
    // and gives an empty list, not a list of one.
    EXPECT_EQ ((int) devices["maxOutputChannels"], 2);
    EXPECT_EQ (devices["drivers"].size(), 0);
    EXPECT_EQ (devices["devices"].size(), 2);
    EXPECT_EQ ((int) devices["bufferSizes"][1], 512);
    const auto midi = next();
    EXPECT_TRUE (midi["devices"].isArray());
    EXPECT_EQ (midi["devices"].size(), 0);
    // "TRANSCODE_COMPLETE" goes in both forms: JSON then envelope.
    ++i;
    const auto transcoded = next();
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so the size has to travel
    // in 64 bits.
    EXPECT_EQ ((juce::int64) transcoded["sizeBytes"], 3000000000LL);
    // The flag tells whether the key was there, not whether it had content: an empty contentHash
    // counts as present, and the second message without the key gives false.
    EXPECT_TRUE ((bool) transcoded["hasContentHash"]);
    ++i;
    EXPECT_FALSE ((bool) next()["hasContentHash"]);
    // The nested object crosses as JSON text. The comparison is by character, so the expected text
    // is produced with spelled-out settings: several lines and at most 15 decimals.
    EXPECT_EQ (next()["command"].toString(), juce::JSON::toString (juce::JSON::parse (R"({"action": "PLAY", "at": 1.5})"), false, 15));
    const auto clamped = next();
    EXPECT_EQ ((int) clamped["progress"], 55);
    // 1e300 does not fit an int32 and stops at the largest value, 2147483647.
    EXPECT_EQ ((int) clamped["trackIndex"], std::numeric_limits<int32_t>::max());
}

TEST (TypedEventEmitter, ValuesEqualToTheirSchemaDefaultStayOutOfTheBuffer)
{
    Emitter e;
    // The buffers are checked by index below: 0 and 1 are these two seek targets, 2 the untouched
    // device list, 3 the one with zero channels and 4 the loaded session.
    for (const double seekTarget : { -1.0, 0.0 })
    {
        cb::ClickSectionCompleteT complete;
        complete.entryId = "a";
        complete.seekTarget = seekTarget;
        sendEvent (e.bridge, complete);
    }
    sendEvent (e.bridge, cb::AudioDevicesListT {});
    cb::AudioDevicesListT none;
    none.maxOutputChannels = 0;
    sendEvent (e.bridge, none);
    cb::SessionLoadedT loaded;
    loaded.songId = "s";
    sendEvent (e.bridge, loaded);

    std::vector<std::vector<uint8_t>> buffers;
    for (size_t i = 0; i < e.page.events.size(); ++i)
        buffers.push_back (e.page.bytes (i));
    // -1 is the schema default, so the builder leaves the field out and the accessor supplies it
    // on reading. The 0 of the next buffer differs from the default and must be stored, or it
    // would be read back as -1.
    EXPECT_FALSE (has (&payloadOf<cb::ClickSectionComplete> (buffers[0]), cb::ClickSectionComplete::VT_SEEKTARGET));
    EXPECT_EQ (payloadOf<cb::ClickSectionComplete> (buffers[0]).seekTarget(), -1.0);
    EXPECT_TRUE (has (&payloadOf<cb::ClickSectionComplete> (buffers[1]), cb::ClickSectionComplete::VT_SEEKTARGET));
    EXPECT_FALSE (has (&payloadOf<cb::AudioDevicesList> (buffers[2]), cb::AudioDevicesList::VT_MAXOUTPUTCHANNELS));
    EXPECT_EQ (payloadOf<cb::AudioDevicesList> (buffers[2]).maxOutputChannels(), 2);
    EXPECT_NE (payloadOf<cb::AudioDevicesList> (buffers[2]).drivers(), nullptr); // vectors are present even when empty
    // Zero channels must be stored for the same reason: left out, the field would be read as 2.
    EXPECT_TRUE (has (&payloadOf<cb::AudioDevicesList> (buffers[3]), cb::AudioDevicesList::VT_MAXOUTPUTCHANNELS));
    // requestId was never set, yet the empty string is written, so a reader finds a string and not
    // a null.
    EXPECT_TRUE (has (&payloadOf<cb::SessionLoaded> (buffers[4]), cb::SessionLoaded::VT_REQUESTID));
}

TEST (TypedEventEmitter, TheDirectSendersCarryTheirListsInOrder)
{
    Emitter e;
    sendEvent (e.bridge, typedtest::localFilesStatus ("q", { { "t1", true, 10 }, { "t2", false, 0 } }));
    sendEvent (e.bridge, typedtest::imageSaveComplete ("i", true, "file:///x.png", "ab", 5, "image/png", ""));
    sendEvent (e.bridge, typedtest::fileSaved ("f", "/x", "file:///x"));
    sendEvent (e.bridge, cb::AppQuitRequestT {});
    sendEvent (e.bridge, cb::ExportMixCancelledT {});
    cb::StretchCompleteT stretched;
    stretched.songId = "s";
    stretched.trabajo = 4000000000u;
    sendEvent (e.bridge, stretched);
    cb::WaveformUpdateT peaks;
    peaks.songId = "w";
    // The chained assignment fills both lists with 100000 floats each, while peaksMax stays empty.
    // The three lists need not have equal lengths.
    peaks.peaks = peaks.peaksMin = std::vector<float> (100000, 0.25f);
    sendEvent (e.bridge, peaks);

    const auto files = e.page.typed (0);
    ASSERT_EQ (files["items"].size(), 2);
    EXPECT_EQ (files["items"][0]["trackId"], juce::var ("t1"));
    EXPECT_FALSE ((bool) files["items"][1]["exists"]);
    EXPECT_EQ (e.page.typed (1)["mimeType"], juce::var ("image/png"));
    EXPECT_EQ (e.page.typed (2)["url"], juce::var ("file:///x"));
    EXPECT_EQ (e.page.typed (3)["action"], juce::var ("APP_QUIT_REQUEST"));
    EXPECT_EQ (e.page.typed (4)["action"], juce::var ("EXPORT_MIX_CANCELLED"));
    // 4000000000 is above the signed 32-bit range, so reading it back unchanged shows that the
    // field is unsigned.
    EXPECT_EQ ((juce::int64) e.page.typed (5)["trabajo"], 4000000000LL);
    const auto wave = e.page.typed (6);
    EXPECT_EQ (wave["peaks"].size(), 100000);
    EXPECT_EQ (wave["peaksMax"].size(), 0);
    // Seven sends give seven envelopes: sendEvent adds no plain JSON form.
    EXPECT_EQ (e.page.actions(), juce::StringArray ({ "TYPED_BRIDGE_V1", "TYPED_BRIDGE_V1", "TYPED_BRIDGE_V1", "TYPED_BRIDGE_V1", "TYPED_BRIDGE_V1",
                                                      "TYPED_BRIDGE_V1", "TYPED_BRIDGE_V1" }));
}

TEST (TypedEventEmitter, TheServerStatusDecidesTheAnnouncement)
{
    Emitter e;
    e.emit (R"({"action": "SESSION_SERVER_STATUS", "running": true, "mode": "session", "port": 8765})");
    e.emit (R"({"action": "SESSION_SERVER_STATUS", "running": true, "mode": "teleprompter", "port": 8765})");
    e.emit (R"({"action": "SESSION_SERVER_STATUS", "running": false, "mode": "session"})");
    // The callback runs once for each status message, also when the server is not running.
    ASSERT_EQ (e.statuses.size(), size_t (3));
    // Of the three, only the running server in session mode is announced; the teleprompter mode
    // and the stopped server are not.
    EXPECT_TRUE (e.statuses[0].announce);
    EXPECT_EQ (e.statuses[0].port, 8765);
    EXPECT_FALSE (e.statuses[1].announce);
    EXPECT_FALSE (e.statuses[2].announce);
    EXPECT_EQ (e.page.actions().size(), 3); // typed only
}

TEST (TypedEventEmitter, EveryTypedEventsScriptIsTheOneItsEnvelopeObjectWouldGive)
{
    // The envelope is written straight as its script; it must be the script of the object
    // {"action": "TYPED_BRIDGE_V1", "data": base64} sent the ordinary way, byte for byte.
    struct Scripts : FrontendView
    {
        // Scripts are kept as raw text, because unescaping them would hide the differences this
        // test looks for.
        std::vector<juce::String> all;
        void evaluarScript (const juce::String& script) override { all.push_back (script); }
    };
    Scripts sent;
    TypedBridge bridge (sent);

    const auto samples = juce::JSON::parse (juce::File (CORVANTIX_TYPED_EVENT_SAMPLES).loadFileAsString());
    // This check also guards the loop below: size() is 0 for a value that is not an array, so a
    // missing or unreadable sample file stops the test before getArray() is dereferenced.
    ASSERT_GE (samples.size(), 40);
    for (const auto& sample : *samples.getArray())
        ASSERT_TRUE (corvantix::typed::sendTypedForm (bridge, sample["action"].toString(), sample)) << sample["action"].toString();
    sendEvent (bridge, typedtest::fileSaved ("f", "/a/b.json", "file:///a/b.json"));
    sendEvent (bridge, typedtest::localFilesStatus ("l", { { "t1", true, 5 }, { "t2", false, 0 } }));
    sendEvent (bridge, typedtest::imageSaveComplete ("i", true, "u", "h", 9, "image/png", ""));
    // An envelope without any bytes must still give a well-formed script, with empty data.
    bridge.emitEnvelope (nullptr, 0);
    for (size_t n = 1; n <= 3; ++n) // every length of the last base64 group
    {
        // One, two and three bytes end in two, one and no padding characters.
        const unsigned char bytes[] = { 0xfb, 0xff, 0x3e };
        bridge.emitEnvelope (bytes, n);
    }

    for (const auto& script : sent.all)
    {
        // Base64 has no double quote in its alphabet, so the first one after the data ends it.
        const auto data = script.fromFirstOccurrenceOf ("\"data\": \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, data)) << script;
        auto* envelope = new juce::DynamicObject();
        envelope->setProperty ("action", "TYPED_BRIDGE_V1");
        // The data is encoded afresh from the decoded bytes instead of being copied from the
        // script, so an encoding that differs from the framework's would show up. Action is set
        // before data because the order of the properties is the order in the text.
        envelope->setProperty ("data", juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize()));
        Scripts ordinary;
        // The var takes over the reference-counted object, so nothing has to delete it.
        emitirAlFrontend (ordinary, "fromNative", juce::var (envelope));
        ASSERT_EQ (ordinary.all.size(), 1u);
        EXPECT_EQ (script.toStdString(), ordinary.all[0].toStdString());
    }
}
