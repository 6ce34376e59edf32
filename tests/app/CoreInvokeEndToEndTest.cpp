/*
 * Drives a real MainComponent through its headless web view, sending core calls as page events or
 * as posted text and checking the replies the view recorded. Each test builds the component with
 * start, clears the events emitted so far, sends its calls with invoke, then reads responses in
 * the order they were emitted. Nothing pumps the message loop between a call and its check, so a
 * reply that came later would count as missing. Replies hold their result as JSON text, which is
 * compared either as exact text or field by field after parsing.
 */
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "app/webview/HeadlessWebView.h"
#include "storage/RememberedMode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace
{
using maintest::message;

/** The page calling the core, as its import and editing screens do. */
class CoreInvokeEndToEnd : public ::testing::Test
{
protected:
    // Must come first in each test, because main is null until it runs. The mode is saved before
    // the component is built, as the constructor is given no mode of its own.
    void start (const juce::String& mode)
    {
        corvantix::modo_recordado::guardar (mode);
        main = std::make_unique<MainComponent>();
        // Replaces the quit callback with one that does nothing, so a quit request cannot end the
        // test process.
        main->quitApplication = [] {};
    }

    void TearDown() override
    {
        // main is still null if a test stopped before building it. Otherwise the engine start is
        // joined before the component is destroyed, so that it is not still running against a
        // component that is gone.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        // The mode was saved outside the component and outlives it, so it is put back to "player"
        // for whatever runs next.
        corvantix::modo_recordado::guardar ("player");
    }

    // Two ids travel with a call. messageId belongs to the message frame, which acknowledges it
    // and drops repeats, so it must be new for each call in a test; id is the caller's own and
    // comes back in the reply. payloadJson is passed as text, not as a nested object, so malformed
    // or empty arguments can be sent too.
    void invoke (int messageId, const juce::var& id, const juce::String& method, const juce::String& payloadJson)
    {
        main->getWebBrowser().injectPageEvent ("toNative", message ("CORE_INVOKE", { { "messageId", messageId }, { "id", id },
                                                                                     { "method", method }, { "payloadJson", payloadJson } }));
    }

    // Holds the replies since the last clearEmittedEvents, so the counts in a test add up over all
    // its calls.
    std::vector<juce::var> responses() const { return maintest::eventsOf (main->getWebBrowser(), "CORE_INVOKE_RESPONSE"); }

    // Parses the JSON text inside a reply. A reply without responseJson gives an empty string, on
    // which parse throws, and that fails the test.
    static nlohmann::json envelope (const juce::var& reply)
    {
        return nlohmann::json::parse (reply.getProperty ("responseJson", {}).toString().toStdString());
    }

    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (CoreInvokeEndToEnd, AnsweredAtOnceInRequestOrderEvenOnStandby)
{
    start ("charts");
    ASSERT_FALSE (main->isEngineLaunched());
    // Drops what the component emitted while it was being built, so the checks below see only this
    // test's replies and acknowledgements.
    main->getWebBrowser().clearEmittedEvents();

    invoke (1, 7, "mapMarkerToSectionType", R"({"name":"Verse 2"})");
    invoke (2, "b", "nope", "{}");
    // Empty argument text is not valid JSON, yet the call must still be answered, with ok false.
    invoke (3, "c", "isCountSection", "");

    // Answered before the dispatcher returned: no pumping of the message loop.
    const auto replies = responses();
    ASSERT_EQ (replies.size(), 3u);
    // The id was sent as the number 7 and is compared as text, while the next two are strings.
    EXPECT_EQ (replies[0].getProperty ("id", {}).toString(), "7");
    // The exact text relies on keys in alphabetical order, as nlohmann::json writes them:
    // cleanName before type here, error before ok in the next reply.
    EXPECT_EQ (replies[0].getProperty ("responseJson", {}).toString(), R"({"ok":true,"result":{"cleanName":"Verso 2","type":"Verso 2"}})");
    EXPECT_EQ (replies[1].getProperty ("responseJson", {}).toString(), R"({"error":"unknown method: nope","ok":false})");
    EXPECT_EQ (envelope (replies[2])["ok"], false);

    // The -1 default makes an acknowledgement without a messageId show up as a mismatch in the
    // list.
    std::vector<int> acks;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "MESSAGE_ACK"))
        acks.push_back ((int) e.getProperty ("messageId", -1));
    EXPECT_EQ (acks, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (main->numParkedMessages(), 0u);
    EXPECT_TRUE (maintest::eventsOf (main->getWebBrowser(), "TYPED_BRIDGE_V1").empty());   // JSON only

    // A repeated message id is dropped by the frame: no second answer.
    invoke (3, "c", "isCountSection", "{}");
    // The repeat carries "{}" where the first had empty text, so it is the reused id 3, not equal
    // contents, that gets it dropped.
    EXPECT_EQ (responses().size(), 3u);
}

TEST_F (CoreInvokeEndToEnd, ImportingASongFromItsArchiveMarkersAndSet)
{
    start ("player");
    main->getWebBrowser().clearEmittedEvents();

    // The dropped archive's paths: one song wrapped in a folder.
    invoke (10, "group", "cancionesDelArchivo", R"({"rutas":["Mi Canci\u00f3n/Drums.wav","Mi Canci\u00f3n/Bass.wav","Mi Canci\u00f3n/markers.csv"]})");
    // Its marker list, exported from a DAW with a byte-order mark and CRLF line ends.
    const auto csv = nlohmann::json ({ { "csvText", "\xEF\xBB\xBF#,Name,Start,End,Length\r\nM1,Intro,1.1.00,,\r\nR1,\"Verse 1\",5.1.00,13.1.00,8.0.00\r\n" },
                                       { "bpm", 120 }, { "timeSignature", { 4, 4 } } });
    // dump returns UTF-8, and the text begins with a byte-order mark outside ASCII, so it has to
    // go through fromUTF8 rather than the plain juce::String constructor.
    invoke (11, "csv", "parseCSVSections", juce::String::fromUTF8 (csv.dump().c_str()));
    // And its Live set, gzip-wrapped as the application writes it, as base64.
    const std::string set = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><LiveSet><MasterTrack><DeviceChain><Mixer>"
                            "<Tempo><Manual Value=\"90\"/></Tempo><TimeSignature><Manual Value=\"200\"/></TimeSignature></Mixer></DeviceChain>"
                            "</MasterTrack><Locators><Locators><Locator><Time Value=\"12\"/><Name Value=\"Chorus\"/></Locator></Locators></Locators>"
                            "<ArrangementLength Value=\"24\"/></LiveSet></Ableton>";
    // The compressor lives in its own block because its destructor writes out the end of the
    // stream; reading gz before that would give a truncated archive.
    juce::MemoryOutputStream gz;
    {
        // Window bits of 15 plus 16 ask zlib for a gzip header and trailer instead of its own
        // wrapper.
        juce::GZIPCompressorOutputStream zip (gz, 6, 15 + 16);
        zip.write (set.data(), set.size());
    }
    invoke (12, "set", "parseAbletonFile", "{\"bytesBase64\":\"" + juce::Base64::toBase64 (gz.getData(), gz.getDataSize()) + "\"}");

    const auto replies = responses();
    ASSERT_EQ (replies.size(), 3u);
    const auto group = envelope (replies[0]);
    // The payload spelled the accented letter as a JSON escape; it must come back as the two UTF-8
    // bytes C3 B3.
    EXPECT_EQ (group["result"]["grupos"][0]["nombre"], "Mi Canci\xc3\xb3n");
    EXPECT_EQ (group["result"]["varias"], false);

    // At 120 bpm in 4/4 a bar lasts 2 seconds, so 5.1.00 is four bars in, at 8.0. Intro has no End
    // and runs up to that start. The last duration of 8.0 does not follow the End column, since
    // 13.1.00 would be at 24.0, 16 seconds after the start.
    EXPECT_EQ (replies[1].getProperty ("responseJson", {}).toString(),
               R"({"ok":true,"result":[{"duration":8.0,"name":"Intro","startTime":0.0,"type":"Intro"},{"duration":8.0,"name":"Verso 1","startTime":8.0,"type":"Verso 1"}]})");

    const auto live = envelope (replies[2]);
    // Stops here with the whole reply printed, because the lookups below use operator[] on a const
    // json, which requires the keys to exist.
    ASSERT_EQ (live["ok"], true) << live.dump();
    EXPECT_EQ (live["result"]["parsed"], true);
    EXPECT_EQ (live["result"]["timeSignature"], nlohmann::json::array ({ 3, 4 }));
    // Times in the set are in beats: at 90 bpm, the length of 24 gives 24 * 60 / 90 = 16 seconds,
    // and the locator at 12 gives 8. The only section therefore runs from 8 to the end, another 8
    // seconds.
    EXPECT_EQ (live["result"]["duration"], 16.0);
    EXPECT_EQ (live["result"]["sections"][0]["name"], "Coro");
    EXPECT_EQ (live["result"]["sections"][0]["startTime"], 8.0);
    EXPECT_EQ (live["result"]["sections"][0]["duration"], 8.0);
}

// The marker list as the page posts it, the message's text as the web view hands it over,
// answers as the same call handed over as an event: byte for byte, under its own id.
TEST_F (CoreInvokeEndToEnd, AMarkerListPostedAsMessageTextAnswersAsTheEvent)
{
    start ("player");
    main->getWebBrowser().clearEmittedEvents();

    const auto argument = nlohmann::json ({ { "csvText", "\xEF\xBB\xBF#,Name,Start,End,Length\r\nM1,Intro,1.1.00,,\r\nR1,\"Verse, \"\"1\"\"\",5.1.00,,\r\n"
                                                         "R2,Caf\xC3\xA9 take 3,9.1.00,,\r\nR3,,13.1.00\r\nR4,Outro,17.1.00\r\n" },
                                            { "bpm", 120 }, { "timeSignature", { 4, 4 } } }).dump();
    const auto posted = nlohmann::json ({ { "eventId", "toNative" },
                                          { "payload", { { "action", "CORE_INVOKE" }, { "messageId", 30 }, { "id", "posted" },
                                                         { "method", "parseCSVSections" }, { "payloadJson", argument } } } }).dump();
    auto* view = main->getWebBrowser().getHeadless();
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (view->injectPageMessage (juce::String::fromUTF8 (posted.c_str())));
    // Uses a new messageId, 31 after 30, or the frame would drop it as a repeat and the comparison
    // would have one reply.
    invoke (31, "event", "parseCSVSections", juce::String::fromUTF8 (argument.c_str()));

    const auto replies = responses();
    ASSERT_EQ (replies.size(), 2u);
    EXPECT_EQ (replies[0].getProperty ("id", {}).toString(), "posted");
    EXPECT_EQ (replies[1].getProperty ("id", {}).toString(), "event");
    EXPECT_EQ (replies[0].getProperty ("responseJson", {}).toString(), replies[1].getProperty ("responseJson", {}).toString());
    const auto sections = envelope (replies[0])["result"];
    // Five rows give four sections, because R3 has no name. Outro is therefore at index 3, and its
    // 17.1.00 is 16 bars of 2 seconds, or 32.0.
    ASSERT_EQ (sections.size(), 4u) << sections.dump();
    EXPECT_EQ (sections[1]["name"], "Verso 1");
    EXPECT_EQ (sections[3]["startTime"], 32.0);
}

TEST_F (CoreInvokeEndToEnd, PastingAChordSheetGivesItsBlocks)
{
    start ("charts");
    main->getWebBrowser().clearEmittedEvents();

    const auto payload = nlohmann::json ({ { "rawText", "Capo: 2\r\n\r\n[Verse 1]\r\nAm       G\r\nHello my friend\r\n\r\n{soc}\r\n[C]Sing [G]along\r\n{eoc}\r\n" },
                                           { "options", { { "songKey", "C" } } } });
    invoke (20, "chart", "parseChordChart", juce::String::fromUTF8 (payload.dump().c_str()));

    const auto replies = responses();
    ASSERT_EQ (replies.size(), 1u);
    const auto answer = envelope (replies[0]);
    ASSERT_EQ (answer["ok"], true) << answer.dump();
    const auto& r = answer["result"];
    // The songKey option is "C", but the sheet states no key, and the option must not be reported
    // as if it did.
    EXPECT_TRUE (r["tonoDeOrigen"].is_null());
    EXPECT_TRUE (r["metadata"]["sourceKey"].is_null());
    // The three blocks are the "Capo: 2" line before any heading, the [Verse 1] part and the part
    // between {soc} and {eoc}.
    ASSERT_EQ (r["bloques"].size(), 3u);
    EXPECT_EQ (r["bloques"][0]["filas"][0]["sugerencias"], nlohmann::json::array ({ "texto_del_sitio" }));
    EXPECT_EQ (r["bloques"][1]["vinculo"], nlohmann::json::parse (R"({"familia":"Verso","numero":1})"));
    EXPECT_EQ (r["bloques"][1]["filas"][1]["texto"], "Hello my friend");
    EXPECT_EQ (r["bloques"][2]["nombre"], "Coro");
    // A line with chords inside its lyrics, "[C]Sing [G]along", is split into a chord row followed
    // by a row with the bare words.
    EXPECT_EQ (r["bloques"][2]["filas"][0]["tipo"], "acordes");
    EXPECT_EQ (r["bloques"][2]["filas"][1]["texto"], "Sing along");
}

namespace
{
/** A marker list of `rows` regions whose names carry quotes, backslashes, tabs and text outside ASCII. */
std::string markerCsv (int rows)
{
    static const char* const kNames[] = { "Intro", "Verse 1", "Coro \"final\"", "Puente \\ it's", "Canci\xc3\xb3n \xf0\x9f\x8e\xb8", "Tab\there", "Outro" };
    std::string csv = "\xEF\xBB\xBF#,Name,Start,End,Length\r\n";
    for (int i = 0; i < rows; ++i)
    {
        // The 7 is the number of names in kNames and must change with it; from the eighth row on
        // the names repeat.
        const std::string name = kNames[i % 7];
        std::string quoted = "\"";
        // Wraps the name in quotes and doubles each quote inside it, as CSV requires; backslashes
        // and tabs pass through unchanged.
        for (const char c : name)
            quoted += c == '"' ? std::string ("\"\"") : std::string (1, c);
        csv += "R" + std::to_string (i + 1) + "," + quoted + "\"," + std::to_string (1 + i * 4) + ".1.00," + std::to_string (5 + i * 4) + ".1.00,4.0.00\r\n";
    }
    return csv;
}
} // namespace

// The script each answer reaches the page as, byte for byte what the first gateway wrote.
TEST_F (CoreInvokeEndToEnd, EveryAnswerReachesThePageAsTheSameBytes)
{
    start ("charts");
    main->getWebBrowser().clearEmittedEvents();
    // Remembers how many scripts ran before the first call, so that those from startup stay out of
    // the comparison.
    const auto before = main->getWebBrowser().getEvaluatedScripts().size();

    // Takes a json so the calls below can pass braces directly: a list of pairs that each start
    // with a string becomes an object, while { 6, 8 } becomes an array.
    const auto text = [] (const nlohmann::json& j) { return juce::String::fromUTF8 (j.dump().c_str()); };
    const auto sheet = nlohmann::json ({ { "rawText", "Tono: G\r\n\r\n[Coro]\nG    D\nTe alabamos Se\xC3\xB1or *suave\n\n[Tab]\ne|---0---|\n{soc}\n[C]Sing [G]along\n{eoc}\n" },
                                         { "options", { { "songKey", "G" } } } });
    // The order matters, since the replies are joined in this order and compared with the stored
    // file. The ids cover whole and fractional numbers and text with quotes, a backslash and a
    // non-ASCII letter; the calls include an unknown method, empty arguments and a lone surrogate.
    const std::vector<std::pair<juce::var, std::pair<juce::String, juce::String>>> calls {
        { 7, { "mapMarkerToSectionType", R"({"name":"Verse 2"})" } },
        { "b", { "nope", "{}" } },
        { "c", { "isCountSection", "" } },
        { juce::String::fromUTF8 ("id 'q' \"d\" \\ \xc3\xb1"), { "isCountSection", R"({"name":"Count In"})" } },
        { 1.5, { "mapMarkerToSectionType", R"({"name":"\ud800"})" } },
        { "csv", { "parseCSVSections", text ({ { "csvText", markerCsv (40) }, { "bpm", 97.5 }, { "timeSignature", { 6, 8 } } }) } },
        { "csv-big", { "parseCSVSections", text ({ { "csvText", markerCsv (3000) }, { "bpm", 120 }, { "timeSignature", { 4, 4 } } }) } },
        { "csv-bad", { "parseCSVSections", text ({ { "csvText", "#,Name,Start\r\nM1,Intro,00:00:01:05\r\n" }, { "bpm", 120 } }) } },
        { "group", { "cancionesDelArchivo", R"({"rutas":["Mi Canci\u00f3n/Drums.wav","Mi Canci\u00f3n/\ud83c\udfb8 Gtr.wav"]})" } },
        { "zip", { "nombreDeEntradaDelZip", R"({"bytes":[80,75,1,2,20,0,20,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,97,255,98,0]})" } },
        { "chart", { "parseChordChart", text (sheet) } },
        { "count", { "calculateCountInDuration", R"({"bpm":133,"bars":2,"timeSignature":[7,8]})" } },
    };
    // Opened as binary so that no line ends are converted before the byte comparison. A file that
    // cannot be opened leaves expected empty, which no set of answers matches.
    std::ifstream f (std::filesystem::path (CORVANTIX_APP_TEST_DATA) / "core-invoke-events.txt", std::ios::binary);
    const std::string expected ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());

    // Each call as an event, then as the text the page posts, its argument text escaped
    // inside the message's (characters past ASCII as \u escapes, as the framework writes them).
    int messageId = 100;
    // Moves forward after each pass, so both passes are compared with the same file on their own
    // scripts. messageId instead keeps counting, 100 to 111 and then 112 to 123, because reused
    // ids would be dropped.
    auto from = before;
    for (const bool asText : { false, true })
    {
        for (const auto& [id, call] : calls)
        {
            if (! asText)
            {
                invoke (messageId++, id, call.first, call.second);
                continue;
            }
            auto* event = new juce::DynamicObject();
            event->setProperty ("eventId", "toNative");
            event->setProperty ("payload", message ("CORE_INVOKE", { { "messageId", messageId++ }, { "id", id }, { "method", call.first }, { "payloadJson", call.second } }));
            ASSERT_NE (main->getWebBrowser().getHeadless(), nullptr);
            ASSERT_TRUE (main->getWebBrowser().getHeadless()->injectPageMessage (juce::JSON::toString (juce::var (event), true)));
        }
        // Replies from both passes accumulate, so 12 calls give 12 replies after the first and 24
        // after the second.
        ASSERT_EQ (responses().size(), calls.size() * (asText ? 2 : 1));

        std::string scripts;
        const auto& evaluated = main->getWebBrowser().getEvaluatedScripts();
        // Other scripts, such as acknowledgements, are skipped. Each kept script gets a newline,
        // so the stored file needs one after its last script as well.
        for (int i = from; i < evaluated.size(); ++i)
            if (evaluated[i].contains ("CORE_INVOKE_RESPONSE"))
                scripts += evaluated[i].toStdString() + "\n";
        from = evaluated.size();
        if (scripts != expected)
        {
            // Writes what was produced so it can be compared with the stored file. The failure
            // does not stop the test, so the second pass still runs, and if it differs too it
            // overwrites this file.
            const auto written = std::filesystem::path (::testing::TempDir()) / "core-invoke-events.txt";
            std::ofstream (written, std::ios::binary) << scripts;
            ADD_FAILURE() << "the scripts differ" << (asText ? " for the page's message texts" : "") << "; this build's are in " << written;
        }
    }
}

// The saved calls that once hung the message thread or answered tens of megabytes, sent as the
// page sends them: each is answered before the dispatcher returns, in a few kilobytes.
TEST_F (CoreInvokeEndToEnd, CallsThatOnceHungAreAnsweredAtOnce)
{
    start ("charts");
    main->getWebBrowser().clearEmittedEvents();
    const juce::File corpus (CORVANTIX_CORE_INVOKE_CORPUS);
    const auto saved = juce::JSON::parse (corpus.getChildFile ("bridge-csv-far-metre-change-hang.txt").loadFileAsString());
    const auto& payload = saved["payload"];
    // A saved call that could not be read or parsed has no action, so the test stops here instead
    // of sending an empty call.
    ASSERT_EQ (payload["action"].toString(), "CORE_INVOKE");
    // invoke returns only once the call has been handled, and there is no timer here, so a call
    // that hung would show as a test that never ends.
    invoke (1, "far", payload["method"].toString(), payload["payloadJson"].toString());
    invoke (2, "beats", "tempoMapToBeatmap", corpus.getChildFile ("beatmap-endless-duration.json").loadFileAsString());

    const auto replies = responses();
    ASSERT_EQ (replies.size(), 2u);
    const auto sections = envelope (replies[0]);
    ASSERT_EQ (sections["ok"], true) << sections.dump();
    EXPECT_EQ (sections["result"].size(), 2u);
    const auto beats = replies[1].getProperty ("responseJson", {}).toString();
    // The second call must be refused with a short error, not answered with a long list of beats,
    // hence both the length limit and ok false.
    EXPECT_LT (beats.length(), 200);
    EXPECT_EQ (envelope (replies[1])["ok"], false);
}
