/*
 * Drives the guide's message handlers through an ActionTable and checks the calls, log lines and
 * replies that a recording Host collects. Some handlers act while the message is being handled and
 * others through post, so a test that compares calls before runPosted is also checking which kind
 * it has. The indication tests work on a real temporary folder, which must be set as root before
 * the first message because storageRoot returns it. Replies to the page end up in sent, apart from
 * calls.
 */
#include "bridge/commands/GuideCommands.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace guidecommands
{

namespace
{
    struct Host : GuideCommandsHost
    {
        std::vector<std::function<void()>> queued;
        std::vector<juce::String> calls, log;
        std::vector<juce::var> sent;
        juce::File root;
        bool guide = true;

        void post (std::function<void()> t) override { queued.push_back (std::move (t)); }
        void runPosted() { auto q = std::move (queued); queued.clear(); for (auto& t : q) t(); }
        bool hasGuide() override { return guide; }
        void setCueLanguage (const juce::String& l) override { calls.push_back ("language " + l); }
        void setSections (const juce::String& j) override { calls.push_back ("sections " + j); }
        // Only the presence of a quoted "overrides" key is recorded, so the expectation does not
        // hang on how the JSON text is spaced.
        void setSectionAnnouncementOverrides (const juce::String& j) override { calls.push_back ("overrides " + juce::String (j.contains ("\"overrides\"") ? "object" : "?")); }
        void setQueuedIsLinear (bool l, bool p, bool s, bool c) override
        {
            calls.push_back (juce::String ("linear ") + (l ? "Y" : "N") + (p ? "Y" : "N") + (s ? "Y" : "N") + (c ? "Y" : "N"));
        }
        juce::File storageRoot() override { return root; }
        void sendToFrontend (const juce::var& m) override { sent.push_back (m); }
        void loadIndicationToRam (const juce::String& id, const juce::String& path, const juce::File& fallback) override
        {
            calls.push_back ("load " + id + " [" + path + "] " + fallback.getFileName());
        }
        void unloadIndicationFromRam (const juce::String& id) override { calls.push_back ("unload " + id); }
        void clearIndications() override { calls.push_back ("clear"); }
        void setIndicationSchedule (const juce::var& s) override { calls.push_back ("schedule " + juce::String (s.size())); }
        void setHorarioAlSaltar (const juce::var& m) override { calls.push_back ("al saltar " + m.getProperty ("destinoSec", -1).toString()); }
        void writeToLog (const juce::String& l) override { log.push_back (l); }
    };

    struct Table
    {
        Host host;
        ActionTable table;
        Table() { registerGuideCommandHandlers (table, host); }
        void send (const juce::String& json)
        {
            const auto m = juce::JSON::parse (json);
            if (const auto* h = table.find (m.getProperty ("action", "").toString()); h != nullptr && *h) (*h) (m);
            else ADD_FAILURE() << json;
        }
    };
}

TEST (GuideCommands, LanguageSectionsOverridesAndLinearityReachTheGuideInOrder)
{
    Table t;
    // An absent idioma and an empty one both give "es". These calls are expected before runPosted,
    // so the language is set at once while the rest of the messages wait in the queue.
    t.send (R"({"action":"SET_CUE_LANGUAGE"})");
    t.send (R"({"action":"SET_CUE_LANGUAGE","idioma":""})");
    t.send (R"({"action":"SET_CUE_LANGUAGE","idioma":"en"})");
    // With no sections key the guide still gets a call, with the JSON text null.
    t.send (R"({"action":"UPDATE_SECTIONS"})");
    t.send (R"({"action":"SET_SECTION_ANNOUNCEMENT_OVERRIDES","overrides":[]})");
    t.send (R"({"action":"SET_QUEUED_IS_LINEAR_SONGMAP","value":true,"marcasDelRecuadro":{"callar":true}})");
    // Here value is false and the marks are a plain true instead of an object, and all four flags
    // come out as N; the message before gives YYYN.
    t.send (R"({"action":"SET_QUEUED_IS_LINEAR_SONGMAP","value":false,"marcasDelRecuadro":true})");
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "language es", "language es", "language en" }));
    t.host.runPosted();
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "language es", "language es", "language en", "sections null", "overrides object", "linear YYYN", "linear NNNN" }));
    EXPECT_EQ (t.host.log, (std::vector<juce::String> { "AudioEngine: Cue sections updated at runtime.", "AudioEngine: Section announcement overrides updated." }));

    t.host.calls.clear();
    t.host.guide = false;   // without the guide the posted work does nothing
    t.send (R"({"action":"UPDATE_SECTIONS","sections":[]})");
    t.send (R"({"action":"SET_INDICATION_SCHEDULE","schedule":[]})");
    t.host.runPosted();
    EXPECT_TRUE (t.host.calls.empty());
}

TEST (GuideCommands, CheckIndicationAudioAnswersOnlyRecordedFilesThatFormOneName)
{
    Table t;
    t.host.root = uniqueTempFolder ("guide-commands");
    const auto folder = t.host.root.getChildFile ("indications");
    folder.createDirectory();
    folder.getChildFile ("full.wav").replaceWithText ("RIFF");
    folder.getChildFile ("empty.wav").create();
    folder.getChildFile ("sub").createDirectory();
    // This file exists and has content, so leaving out "sub/x" can only be due to the separator in
    // the id. In the same way empty.wav exists but holds zero bytes, which leaves "full" as the
    // one id to be answered.
    folder.getChildFile ("sub/x.wav").replaceWithText ("RIFF");
    t.send (R"({"action":"CHECK_INDICATION_AUDIO","id":"r1","indicationIds":["empty","","full","sub/x","..","missing"]})");
    // A request without ids is still answered, with an empty list, so the page is not left
    // waiting.
    t.send (R"({"action":"CHECK_INDICATION_AUDIO","id":"r2"})");
    ASSERT_EQ (t.host.sent.size(), size_t (2));
    const auto& a = t.host.sent[0];
    EXPECT_EQ (a["action"].toString(), "INDICATION_AUDIO_STATUS");
    EXPECT_EQ (a["id"].toString(), "r1");
    ASSERT_EQ (a["encontradas"].size(), 1);
    const auto path = folder.getChildFile ("full.wav").getFullPathName();
    EXPECT_EQ (a["encontradas"][0]["indicationId"].toString(), "full");
    EXPECT_EQ (a["encontradas"][0]["path"].toString(), path);
    // The path also travels as base64 of its UTF-8 bytes, and decoding it must give back the same
    // path.
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, a["encontradas"][0]["pathB64"].toString()));
    EXPECT_EQ (decoded.toUTF8(), path);
    EXPECT_EQ (t.host.sent[1]["encontradas"].size(), 0);
    t.host.root.deleteRecursively();
}

TEST (GuideCommands, IndicationsLoadFromTheLibraryOnlyAndSchedulesNeedTheirKey)
{
    Table t;
    t.host.root = uniqueTempFolder ("guide-commands");
    t.host.root.getChildFile ("indications").createDirectory();
    // The file itself is not created, yet its path is expected to reach the host: what counts is
    // where the path lies, not whether the file exists.
    const auto inside = t.host.root.getChildFile ("indications/a.wav").getFullPathName();
    // The link sits inside the library folder but leads out of it, so comparing the path's text
    // alone would let it through; the target has to be resolved.
    const auto link = t.host.root.getChildFile ("indications/out.wav");
    ASSERT_TRUE (juce::File ("/etc/hostname").createSymbolicLink (link, true));
    t.send (R"({"action":"LOAD_INDICATION_TO_RAM","indicationId":"a","filePath":")" + inside + R"("})");
    t.send (R"({"action":"LOAD_INDICATION_TO_RAM","indicationId":"b","filePath":"/etc/passwd"})");
    t.send (R"({"action":"LOAD_INDICATION_TO_RAM","indicationId":"c","filePath":")" + link.getFullPathName() + R"("})");
    // An id with a separator forms no single file name, so even the fallback file is empty, which
    // is why its record ends in a blank. Its path was empty from the start and adds no log line.
    t.send (R"({"action":"LOAD_INDICATION_TO_RAM","indicationId":"a/b","filePath":""})");
    t.send (R"({"action":"UNLOAD_INDICATION_FROM_RAM","indicationId":"a"})");
    // Without the schedule key no call is made, so the expected list holds only the "schedule 1"
    // of the next message.
    t.send (R"({"action":"SET_INDICATION_SCHEDULE"})");
    t.send (R"({"action":"SET_INDICATION_SCHEDULE","schedule":[{"indicationId":"a"}]})");
    t.send (R"({"action":"SET_INDICATION_SCHEDULE_AL_SALTAR","destinoSec":12.5,"schedule":[]})");
    t.send (R"({"action":"CLEAR_INDICATIONS"})");
    // There is no runPosted in this test, so all of these calls must happen during send. For b and
    // c the refused path arrives empty, but the load still goes ahead with the fallback named
    // after the id.
    EXPECT_EQ (t.host.calls, (std::vector<juce::String> { "load a [" + inside + "] a.wav", "load b [] b.wav", "load c [] c.wav", "load a/b [] ",
                                                          "unload a", "schedule 1", "al saltar 12.5", "clear" }));
    EXPECT_EQ (t.host.log.size(), size_t (2));   // the two paths outside the library
    t.host.root.deleteRecursively();
}

} // namespace guidecommands
