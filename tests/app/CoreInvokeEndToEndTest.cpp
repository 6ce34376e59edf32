#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using maintest::message;

/** The page calling the core, as its import and editing screens do. */
class CoreInvokeEndToEnd : public ::testing::Test
{
protected:
    void start (const juce::String& mode)
    {
        corvantix::modo_recordado::guardar (mode);
        main = std::make_unique<MainComponent>();
        main->quitApplication = [] {};
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        corvantix::modo_recordado::guardar ("player");
    }

    void invoke (int messageId, const juce::var& id, const juce::String& method, const juce::String& payloadJson)
    {
        main->getWebBrowser().injectPageEvent ("toNative", message ("CORE_INVOKE", { { "messageId", messageId }, { "id", id },
                                                                                     { "method", method }, { "payloadJson", payloadJson } }));
    }

    std::vector<juce::var> responses() const { return maintest::eventsOf (main->getWebBrowser(), "CORE_INVOKE_RESPONSE"); }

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
    main->getWebBrowser().clearEmittedEvents();

    invoke (1, 7, "mapMarkerToSectionType", R"({"name":"Verse 2"})");
    invoke (2, "b", "nope", "{}");
    invoke (3, "c", "isCountSection", "");

    // Answered before the dispatcher returned: no pumping of the message loop.
    const auto replies = responses();
    ASSERT_EQ (replies.size(), 3u);
    EXPECT_EQ (replies[0].getProperty ("id", {}).toString(), "7");
    EXPECT_EQ (replies[0].getProperty ("responseJson", {}).toString(), R"({"ok":true,"result":{"cleanName":"Verso 2","type":"Verso 2"}})");
    EXPECT_EQ (replies[1].getProperty ("responseJson", {}).toString(), R"({"error":"unknown method: nope","ok":false})");
    EXPECT_EQ (envelope (replies[2])["ok"], false);

    std::vector<int> acks;
    for (const auto& e : maintest::eventsOf (main->getWebBrowser(), "MESSAGE_ACK"))
        acks.push_back ((int) e.getProperty ("messageId", -1));
    EXPECT_EQ (acks, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (main->numParkedMessages(), 0u);
    EXPECT_TRUE (maintest::eventsOf (main->getWebBrowser(), "TYPED_BRIDGE_V1").empty());   // JSON only

    // A repeated message id is dropped by the frame: no second answer.
    invoke (3, "c", "isCountSection", "{}");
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
    invoke (11, "csv", "parseCSVSections", juce::String::fromUTF8 (csv.dump().c_str()));
    // And its Live set, gzip-wrapped as the application writes it, as base64.
    const std::string set = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Ableton><LiveSet><MasterTrack><DeviceChain><Mixer>"
                            "<Tempo><Manual Value=\"90\"/></Tempo><TimeSignature><Manual Value=\"200\"/></TimeSignature></Mixer></DeviceChain>"
                            "</MasterTrack><Locators><Locators><Locator><Time Value=\"12\"/><Name Value=\"Chorus\"/></Locator></Locators></Locators>"
                            "<ArrangementLength Value=\"24\"/></LiveSet></Ableton>";
    juce::MemoryOutputStream gz;
    {
        juce::GZIPCompressorOutputStream zip (gz, 6, 15 + 16);
        zip.write (set.data(), set.size());
    }
    invoke (12, "set", "parseAbletonFile", "{\"bytesBase64\":\"" + juce::Base64::toBase64 (gz.getData(), gz.getDataSize()) + "\"}");

    const auto replies = responses();
    ASSERT_EQ (replies.size(), 3u);
    const auto group = envelope (replies[0]);
    EXPECT_EQ (group["result"]["grupos"][0]["nombre"], "Mi Canci\xc3\xb3n");
    EXPECT_EQ (group["result"]["varias"], false);

    EXPECT_EQ (replies[1].getProperty ("responseJson", {}).toString(),
               R"({"ok":true,"result":[{"duration":8.0,"name":"Intro","startTime":0.0,"type":"Intro"},{"duration":8.0,"name":"Verso 1","startTime":8.0,"type":"Verso 1"}]})");

    const auto live = envelope (replies[2]);
    ASSERT_EQ (live["ok"], true) << live.dump();
    EXPECT_EQ (live["result"]["parsed"], true);
    EXPECT_EQ (live["result"]["timeSignature"], nlohmann::json::array ({ 3, 4 }));
    EXPECT_EQ (live["result"]["duration"], 16.0);
    EXPECT_EQ (live["result"]["sections"][0]["name"], "Coro");
    EXPECT_EQ (live["result"]["sections"][0]["startTime"], 8.0);
    EXPECT_EQ (live["result"]["sections"][0]["duration"], 8.0);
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
    EXPECT_TRUE (r["tonoDeOrigen"].is_null());
    EXPECT_TRUE (r["metadata"]["sourceKey"].is_null());
    ASSERT_EQ (r["bloques"].size(), 3u);
    EXPECT_EQ (r["bloques"][0]["filas"][0]["sugerencias"], nlohmann::json::array ({ "texto_del_sitio" }));
    EXPECT_EQ (r["bloques"][1]["vinculo"], nlohmann::json::parse (R"({"familia":"Verso","numero":1})"));
    EXPECT_EQ (r["bloques"][1]["filas"][1]["texto"], "Hello my friend");
    EXPECT_EQ (r["bloques"][2]["nombre"], "Coro");
    EXPECT_EQ (r["bloques"][2]["filas"][0]["tipo"], "acordes");
    EXPECT_EQ (r["bloques"][2]["filas"][1]["texto"], "Sing along");
}
