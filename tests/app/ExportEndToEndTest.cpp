/*
 * Drives whole exports through the app's main component: each test sends the messages a page would
 * send, pumps the message loop until an end event comes back, then opens the written audio and
 * measures it. The fixture builds a four-second song of two stems on a virtual device at 44.1 kHz,
 * so positions in a file can be worked out from seconds and tempo. Most checks count frames above
 * a small floor or take peaks in windows placed around the expected clicks. Many tests also look
 * at the engine afterwards, because an export borrows the live graph and has to give back mutes,
 * levels, loop and tables. The last test exports while names on disk are being swapped and checks
 * what ended up where.
 */
#include "tests/engine/loading/SongFixture.h"
#include "tests/app/OutsideTheLibrary.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/RunTool.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "app/services/FileChoosers.h"
#include "storage/ChosenPaths.h"
#include "storage/StorageRoot.h"

#include "tests/support/TempFolder.h"

#include "tests/support/ClickFixtures.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/NameFlipper.h"
#include <gtest/gtest.h>

namespace exportendtoend
{

namespace
{
using maintest::message;
// Four seconds at 44,100 frames per second, 176,400 in all; it must agree with the "duration" of
// 4.0 sent with the song, and the ranges of the successful exports stay inside it.
constexpr juce::int64 kSongFrames = 44100 * 4;



// Gives each test its own component with the song "exp" loaded, so state left in the engine by one
// test cannot reach the next. The folders on disk are shared by path, so they are cleared around
// each test.
class ExportEndToEnd : public ::testing::Test
{
protected:
    // The order matters: device setup and mode are stored before the component is constructed, and
    // the song is sent once the engine is ready. A fatal assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", 44100, 512));
        corvantix::modo_recordado::guardar ("player");
        assets = uniqueTempFolder ("cx-export-assets");
        // The two click files differ by a factor of two in level (0.9 against 0.45), which is what
        // lets a test tell an accented beat from a normal one by its peak.
        writeImpulse (assets.getChildFile ("public/clicks/clic_high.wav"), 0.9f);
        writeImpulse (assets.getChildFile ("public/clicks/clic_low.wav"), 0.45f);
        main = std::make_unique<MainComponent>();
        main->getAudioEngine().getAssets().setAssetSearchStart (assets);
        // Waits for two things: the engine being ready and the background loader being done. Tests
        // that need click sounds assert hasActiveBuffers() themselves, as this wait does not prove
        // that they were found.
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady() && main->getAudioEngine().getBackgroundLoader().isDone(); }, 20000));
        out = corvantix::storage::getRoot().getChildFile ("exports");
        // Removes what an interrupted run may have left. The folder is not created again here, so
        // the first export of a test has to make it.
        out.deleteRecursively();
        const auto dir = corvantix::storage::getRoot().getChildFile ("Songs/exp");
        juce::Array<juce::var> tracks;
        for (int k = 0; k < 2; ++k)
        {
            const auto file = dir.getChildFile ("stem" + juce::String (k) + ".flac");
            // The index k goes into the fixture writer along with the length, and the track ids
            // below become exp_0 and exp_1, the ids the automation maps refer to.
            ASSERT_TRUE (fixture::writeFlac (file, k, kSongFrames));
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", "exp_" + juce::String (k));
            t->setProperty ("url", file.getFullPathName());
            t->setProperty ("instrumentType", "KEYS");
            t->setProperty ("volume", -6.0);
            // The var takes a counted reference to the raw object, which is then freed with the
            // last var that holds it; nothing here deletes it by hand.
            tracks.add (juce::var (t));
        }
        send (message ("LOAD_SONG", { { "songId", "exp" }, { "name", "Export" }, { "tracks", tracks }, { "duration", 4.0 } }));
        // Loading finishes asynchronously, so the test body may start only after the page has been
        // told that the session is loaded.
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    }

    // Runs after a failed SetUp too, when there may be no component yet, hence the null check. The
    // component goes first, so that it is gone before the files it loaded are deleted.
    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        out.deleteRecursively();
        assets.deleteRecursively();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    // Takes the same entrance as a message from the page, so parsing and dispatch are part of what
    // is tested.
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    // Returns the events with this action gathered since the last clearEmittedEvents(); an empty
    // vector means that none has arrived yet.
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** Sends one export and waits for its end; the name of the final event. */
    juce::String exportMix (const juce::String& name, const juce::String& format, double start, double end)
    {
        return sendExport (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", out.getFullPathName() }, { "filename", name }, { "format", format },
                                                    { "sourceStartTimeSec", start }, { "sourceEndTimeSec", end } }));
    }

    // Sends a ready-made request and pumps until one of the three end events is seen. The result
    // is the name of that event, or an empty string if a minute passes without one, so comparing
    // it with an expected name also catches a hang.
    juce::String sendExport (const juce::var& request)
    {
        // Without this the end event of an earlier export would satisfy the wait at once. It also
        // means that events read after the call belong to this export alone.
        main->getWebBrowser().clearEmittedEvents();
        send (request);
        juce::String ended;
        pumpUntil ([&] {
            for (const char* a : { "EXPORT_MIX_COMPLETE", "EXPORT_MIX_ERROR", "EXPORT_MIX_CANCELLED" })
                if (! events (a).empty())
                    ended = a;
            return ended.isNotEmpty();
        }, 60000);
        return ended;
    }

    std::unique_ptr<MainComponent> main;
    // Target folder of the exports in the library, and the temporary folder with the click sounds.
    juce::File out, assets;
};

TEST_F (ExportEndToEnd, WavAndMp3OfTheSameRangeDecodeToTheSameFrames)
{
    // The active loop lies inside the exported range of 1.0 to 3.0 s. The exact length checked
    // below shows that the render runs straight through it instead of repeating 1.2 to 1.6 s.
    maintest::transport (main->getWebBrowser(), "SET_LOOP_REGION", { { "start", 1.2 }, { "end", 1.6 }, { "active", true } });
    ASSERT_EQ (exportMix ("mix.wav", "wav", 1.0, 3.0), "EXPORT_MIX_COMPLETE");
    const auto complete = events ("EXPORT_MIX_COMPLETE").front();
    // The path is taken from the event and then compared with the expected one, so the page is
    // shown to receive the real location of the file.
    const juce::File wav (complete["filePath"].toString());
    EXPECT_EQ (wav, out.getChildFile ("mix.wav"));
    const auto progress = events ("EXPORT_MIX_PROGRESS");
    ASSERT_FALSE (progress.empty());
    // The first report must be exactly 0 and the last exactly 100, so the page's bar starts empty
    // and ends full.
    EXPECT_EQ ((double) progress.front()["percent"], 0.0);
    EXPECT_EQ ((double) progress.back()["percent"], 100.0);
    // The true hands the stream to the reader code, which deletes it even when the file cannot be
    // opened as a WAV; the raw new therefore needs no owner here.
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (wav), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->lengthInSamples, 2 * 44100);
    EXPECT_EQ ((int) r->numChannels, 2);
    EXPECT_EQ ((int) r->bitsPerSample, 16);
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    EXPECT_GT (b.getMagnitude (0, b.getNumSamples()), 0.01f) << "the song's audio is in the mix";
    // The render is written under a name ending in ".parcial"; once the export is complete no such
    // file may remain beside the result.
    EXPECT_FALSE (wav.getSiblingFile ("mix.wav.parcial").exists());
    // The device is back, and the transport is where it was.
    EXPECT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getDeviceManager().getCurrentAudioDevice() != nullptr; }, 5000));
    EXPECT_TRUE (main->getAudioEngine().getTransportJumps().isLoopActive()) << "the loop is back";

    // The format is given in capitals here and in small letters above, and both spellings have to
    // be accepted.
    ASSERT_EQ (exportMix ("mix.mp3", "MP3", 1.0, 3.0), "EXPORT_MIX_COMPLETE");
    const auto mp3 = out.getChildFile ("mix.mp3");
    const auto decoded = out.getChildFile ("mix-decoded.wav");
    // Decoding with an outside program checks the file independently of the app's own code. mpg123
    // must be installed for the test to pass.
    ASSERT_EQ (runTool ({ "mpg123", "-q", "-w", decoded.getFullPathName(), mp3.getFullPathName() }).exitCode, 0);
    std::unique_ptr<juce::AudioFormatReader> d (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (decoded), true));
    ASSERT_NE (d, nullptr);
    // MP3 encoding adds delay and padding frames; equal lengths mean that the tag describes them
    // exactly, so 88,200 frames go in and 88,200 come out.
    EXPECT_EQ (d->lengthInSamples, r->lengthInSamples) << "the LAME tag lets a gapless decoder drop delay and padding";
    EXPECT_EQ (d->sampleRate, 44100.0);
    const auto info = runTool ({ "mpg123", "-t", "-v", mp3.getFullPathName() }).output;
    EXPECT_TRUE (info.contains ("320")) << info;
}

TEST_F (ExportEndToEnd, RefusedRangeExistingTargetAndCancel)
{
    // Start equals end, so the range is empty, and it also lies past the four seconds of the song.
    ASSERT_EQ (exportMix ("none.wav", "wav", 5.0, 5.0), "EXPORT_MIX_ERROR");
    // The accented letter is written as two UTF-8 bytes, so the expected text has to go through
    // fromUTF8; a plain String constructor expects ASCII.
    EXPECT_EQ (events ("EXPORT_MIX_ERROR").front()["message"].toString(), juce::String::fromUTF8 ("Rango de export inv\xc3\xa1lido"));

    // A name that tries to climb out stays in the folder; an existing file is replaced whole.
    out.createDirectory();
    // The refused export above wrote nothing, so the folder had to be made before the old file
    // could be put in it.
    const auto target = out.getChildFile ("escape.wav");
    target.replaceWithText ("old");
    ASSERT_EQ (exportMix ("../../escape.wav", "wav", 0.0, 0.5), "EXPORT_MIX_COMPLETE");
    EXPECT_EQ (juce::File (events ("EXPORT_MIX_COMPLETE").front()["filePath"].toString()), target);
    // Half a second of 16-bit stereo is 22,050 x 4 = 88,200 bytes of audio; with the WAV header on
    // top the file must exceed 44100 * 2. The three old bytes are far below that.
    EXPECT_GT (target.getSize(), 44100 * 2);

    // This export does not go through sendExport(), because the cancel has to follow the request
    // without waiting for the end.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("EXPORT_MIX", { { "folder", out.getFullPathName() }, { "filename", "long.wav" }, { "format", "wav" },
                                   { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 4.0 } }));
    send (message ("EXPORT_MIX_CANCEL"));
    // The render may finish before the cancel takes effect, so both endings are accepted. The
    // final file must be absent only if the cancel won; the partial file must be gone in either
    // case.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("EXPORT_MIX_CANCELLED").empty() || ! events ("EXPORT_MIX_COMPLETE").empty(); }, 60000));
    if (! events ("EXPORT_MIX_CANCELLED").empty())
    {
        EXPECT_FALSE (out.getChildFile ("long.wav").exists());
    }
    EXPECT_FALSE (out.getChildFile ("long.wav.parcial").exists());

    // The query names the file exported above, so both flags must be true, and the path returned
    // is the one that an export would write.
    send (message ("CHECK_EXPORT_TARGET", { { "id", "q" }, { "folder", out.getFullPathName() }, { "filename", "escape.wav" } }));
    pumpFor (50);
    const auto status = events ("EXPORT_TARGET_STATUS");
    ASSERT_FALSE (status.empty());
    EXPECT_TRUE ((bool) status.back()["exists"]);
    EXPECT_TRUE ((bool) status.back()["folderExists"]);
    EXPECT_EQ (status.back()["path"].toString(), target.getFullPathName());
}
// A STOP from the page while the render runs is refused with its line; the file is still made.
TEST_F (ExportEndToEnd, AStopDuringTheRenderIsIgnoredAndTheExportRunsToItsEnd)
{
    // The request is sent by hand so that STOP can arrive between its start and its end;
    // sendExport() would return too late for that.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", out.getFullPathName() }, { "filename", "stopped.wav" }, { "format", "wav" },
                                   { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 1.0 } }));
    maintest::transport (main->getWebBrowser(), "STOP", {});
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("EXPORT_MIX_COMPLETE").empty() || ! events ("EXPORT_MIX_ERROR").empty(); }, 60000));
    // The wait also ends on an error, so this is the line that demands success, and exactly one
    // completion in spite of the STOP.
    EXPECT_EQ (events ("EXPORT_MIX_COMPLETE").size(), 1u);
    EXPECT_TRUE (maintest::hasLogStartingWith (main->getWebBrowser(), "[EXPORT_MIX] Detener ignorado: el render del export sigue en curso (EXP-10)"));
    // One second is 176,400 bytes of audio, so a render cut off at half its length or earlier
    // would fail here.
    EXPECT_GT (out.getChildFile ("stopped.wav").getSize(), 44100 * 2);
}

TEST_F (ExportEndToEnd, AFolderOutsideTheLibraryIsWrittenOnlyOnceThePersonChoseIt)
{
    // Where a person's own documents live: neither in the library nor below the temporary folder.
    const auto documents = folderOutsideTheLibrary ("cx-documents");
    ASSERT_TRUE (documents.isDirectory());
    // The file has the very name that the export asks for, so a write that should have been
    // refused would show as changed text.
    const auto letter = documents.getChildFile ("letter.wav");
    ASSERT_TRUE (letter.replaceWithText ("a letter, not a mix"));
    // Clears the remembered choices, so that the refusals below cannot be undone by a folder
    // picked earlier.
    corvantix::storage::olvidarElecciones();

    const auto exportTo = [&] (const juce::String& folder) {
        return sendExport (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", folder }, { "filename", "letter.wav" }, { "format", "wav" },
                                                    { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 1.0 } }));
    };
    // Two spellings of the same place: the absolute path, and one that begins inside a relative
    // folder and climbs out. Both must meet the same refusal.
    for (const auto& folder : { documents.getFullPathName(), juce::String ("Music/../../../../../../..") + documents.getFullPathName() })
    {
        ASSERT_EQ (exportTo (folder), "EXPORT_MIX_ERROR") << folder;
        EXPECT_EQ (events ("EXPORT_MIX_ERROR").front()["message"].toString(), "ruta_fuera_de_la_biblioteca");
        EXPECT_EQ (letter.loadFileAsString(), "a letter, not a mix");
    }

    // Replaces the system's folder dialog with one that answers with the documents folder. The
    // answer is posted to the message loop, so it arrives after the call has returned, and the
    // folder is captured by value so that it is still there by then.
    corvantix::selector::usarDialogoDePrueba ([documents] (const auto&, std::function<void (juce::Array<juce::File>)> answer)
    {
        juce::MessageManager::callAsync ([answer, documents] { answer ({ documents }); });
    });
    send (message ("OPEN_AUDIO_FILE_PICKER", { { "id", "pick" }, { "mode", "folder" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("AUDIO_FILE_PICKER_RESULT").empty(); }, 20000));
    // An empty function takes the test dialog away again, so that no later test gets its answer.
    corvantix::selector::usarDialogoDePrueba ({});
    // The same request that was refused above now succeeds, and the only thing that changed is the
    // choice made through the picker. The check is not fatal, so the cleanup below runs either
    // way.
    EXPECT_EQ (exportTo (documents.getFullPathName()), "EXPORT_MIX_COMPLETE");
    EXPECT_NE (letter.loadFileAsString(), "a letter, not a mix");
    corvantix::storage::olvidarElecciones();
    documents.deleteRecursively();
}

TEST_F (ExportEndToEnd, PlanWithCountInClickBoxAndSegment)
{
    // The box's clicks come from the metronome's own sounds; without them the peak checks below
    // would fail for a reason that has nothing to do with the plan.
    ASSERT_TRUE (main->getAudioEngine().getMetronome().hasActiveBuffers());
    main->getAudioEngine().getCounts().setCountVoices (impulseVoices());
    auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "plan.wav", "format": "wav",
        "countIn": {"prelude": {"bpm": 120, "numerator": 4, "denominator": 4, "sectionKey": "intro", "countInBars": 1}},
        "renderPlan": [{"kind": "click", "bpm": 120, "numerator": 4, "denominator": 4, "bars": 1, "durationSec": 2},
                       {"sourceStart": 1, "sourceEnd": 2}]})");
    // The path is set as a property instead of being pasted into the JSON text, so characters such
    // as backslashes in it need no escaping.
    request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
    ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
    const auto wav = out.getChildFile ("plan.wav");
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (wav), true));
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    // The count bar (2 s at 120 bpm in 4/4), then the box (2 s), then 1 s of the song.
    const int bar = 2 * 44100;
    // The expected total is 88,200 + 88,200 + 44,100 = 220,500 frames, with 512 allowed either
    // way.
    ASSERT_GE (b.getNumSamples(), bar + bar + 44100 - 512);
    EXPECT_LE (b.getNumSamples(), bar + bar + 44100 + 512);
    EXPECT_GT (b.getMagnitude (0, 0, 2048), 0.2f) << "the count's first click";
    EXPECT_GT (b.getMagnitude (0, bar, 4096), 0.2f) << "the box's first click";
    // The window ends 42,048 frames into the song, which is still inside the file at the shortest
    // length allowed above (43,588 frames of song).
    EXPECT_GT (b.getMagnitude (0, 2 * bar + 2048, 40000), 0.01f) << "the song";
    // The click box left no click section running.
    EXPECT_FALSE (main->getAudioEngine().getClickSections().runner().isActive());
}
TEST_F (ExportEndToEnd, AClickBoxIsNoClickSectionOfTheShow)
{
    // Impulse voices make the count short and easily told apart, and spare the test from needing
    // recorded ones.
    main->getAudioEngine().getCounts().setCountVoices (impulseVoices());
    // The show has a click section armed to start with the next jump's count.
    send (message ("START_CLICK_SECTION", { { "entryId", "jump-box" }, { "bpm", 100.0 }, { "numerator", 4 }, { "denominator", 4 }, { "bars", 2 },
                                            { "trasLaCuentaDelSalto", true } }));
    pumpFor (20);
    auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "box.wav", "format": "wav",
        "renderPlan": [{"kind": "click", "bpm": 120, "numerator": 4, "denominator": 4, "bars": 1, "durationSec": 2},
                       {"sourceStart": 1, "sourceEnd": 1.5}]})");
    // The plan has a click box of its own at 120 bpm, while the armed section runs at 100; the
    // export must play the first without touching the second.
    request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
    ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
    // Gives late events time to arrive, since the checks that follow look for things that must not
    // have happened.
    pumpFor (50);
    // The page hears nothing of the box, and the armed section was not dropped for it.
    for (const char* action : { "CLICK_SECTION_STARTED", "CLICK_SECTION_WARNING_START", "CLICK_SECTION_COMPLETE", "CLICK_SECTION_REPEAT_FIRED" })
        EXPECT_TRUE (events (action).empty()) << action;
    EXPECT_FALSE (maintest::hasLogStartingWith (main->getWebBrowser(), "[SALTO-CLIC] descartada"));

    // The next forced count-in from the top starts the armed section with it.
    main->getWebBrowser().clearEmittedEvents();
    maintest::transport (main->getWebBrowser(), "PLAY", { { "fromStart", true }, { "forceCountIn", true } });
    EXPECT_TRUE (maintest::hasLogStartingWith (main->getWebBrowser(), "[SALTO-CLIC] arranca con la cuenta del salto (play)"));
    const auto started = events ("CLICK_SECTION_STARTED");
    ASSERT_EQ (started.size(), 1u);
    // The entry id proves that the section which started is the one armed before the export, not
    // the box from the plan.
    EXPECT_EQ (started[0]["entryId"].toString(), "jump-box");
    maintest::transport (main->getWebBrowser(), "STOP");
}
TEST_F (ExportEndToEnd, AutomationMutesAtItsTimeAndIsPutBack)
{
    // No format is given, and the result must still open as a WAV.
    auto request = message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", out.getFullPathName() }, { "filename", "auto.wav" },
                                            { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 3.0 } });
    // The automation travels as a JSON string inside the message. Its actions name targets A and
    // B, and trackIdMap leads from those to the song's track ids; the cue falls at 1.5 s, frame
    // 66,150.
    request.getDynamicObject()->setProperty ("automationJson", R"({"cues": [{"id": "m", "time": 1.5, "actions": [
        {"targetId": "A", "control": "mute", "value": true}, {"targetId": "B", "control": "mute", "value": true}]}],
        "trackIdMap": {"A": "exp_0", "B": "exp_1"}})");
    ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (out.getChildFile ("auto.wav")), true));
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    // Counts the frames of the left channel above 0.0001. Callers must keep the range inside the
    // buffer.
    const auto sounding = [&] (int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i)
            n += std::abs (b.getSample (0, i)) > 1.0e-4f ? 1 : 0;
        return n;
    };
    // This window of 55,590 frames ends 6,150 before the cue; the next one starts 5,850 after it,
    // which leaves room for the mute to take effect.
    EXPECT_GT (sounding (4410, 60000), 40000) << "the stems before the cue";
    EXPECT_LT (sounding (72000, 130000), 1000) << "only the click's impulses after it";
    // The cue muted both tracks on the live mixer, so each must be unmuted again once the export
    // has ended.
    for (const auto& [id, track] : main->getAudioEngine().getSong().getTracks())
        EXPECT_FALSE (track->mute) << id;
}
TEST_F (ExportEndToEnd, CountOverTheRegionIsMountedOnlyAtItsStart)
{
    main->getAudioEngine().getCounts().setCountVoices (impulseVoices());
    // Looks through the log events for the line saying that the count over the region was left
    // out. sendExport() clears the events, so each answer concerns the latest export only.
    const auto notMounted = [&] {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith ("[EXPORT] cuentaSobreLaRegion NO montada"))
                return true;
        return false;
    };
    // The render starts at 0. A region starting at 0.0 gets its count; one starting at 0.06 lies
    // beyond the 0.05 s used in the check below, so the log line is expected.
    for (const double regionStart : { 0.0, 0.06 })
    {
        SCOPED_TRACE (regionStart);
        auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "filename": "region.wav", "format": "wav",
            "renderPlan": [{"sourceStart": 0, "sourceEnd": 2}],
            "countIn": {"cuentaSobreLaRegion": {"bpm": 120, "numerator": 4, "denominator": 4, "duracionSec": 1, "countInBars": 1}}})");
        request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
        // The nested var refers to the same object as the request, so setting the property here
        // changes what is sent.
        request["countIn"]["cuentaSobreLaRegion"].getDynamicObject()->setProperty ("regionStartSec", regionStart);
        ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
        EXPECT_EQ (notMounted(), regionStart > 0.05);
    }
    // The first case did mount a count, so this checks that it is not still marked as sounding
    // after the render.
    EXPECT_FALSE (main->getAudioEngine().getCounts().countSoundingFlag().load());
}
} // namespace
namespace
{
/** Samples of channel 0 above a floor in [from, to). */
int soundingIn (const juce::AudioBuffer<float>& b, int from, int to)
{
    // The range is clamped to the buffer, so one that reaches past either end counts only what
    // exists, and an empty buffer gives 0.
    int n = 0;
    for (int i = juce::jmax (0, from); i < juce::jmin (to, b.getNumSamples()); ++i)
        n += std::abs (b.getSample (0, i)) > 1.0e-4f ? 1 : 0;
    return n;
}

// Reads a whole WAV into two channels. A file that cannot be opened gives an empty buffer, which
// the length checks of the callers then report.
juce::AudioBuffer<float> readWav (const juce::File& f)
{
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (f), true));
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}
} // namespace

TEST_F (ExportEndToEnd, ThePageFadeAndRunningReportStayOutOfTheRender)
{
    // The user faded the music out by hand before exporting: the file still holds the song.
    maintest::transport (main->getWebBrowser(), "FADE_OUT", { { "duration", 0.0 }, { "deLaPersona", true } });
    pumpFor (200);
    // If the hand-made fade reached the render, the file would have the right length but hardly
    // any frame above the floor, hence the count below.
    ASSERT_EQ (exportMix ("faded.wav", "wav", 1.0, 3.0), "EXPORT_MIX_COMPLETE");
    const auto b = readWav (out.getChildFile ("faded.wav"));
    ASSERT_EQ (b.getNumSamples(), 2 * 44100);
    EXPECT_GT (soundingIn (b, 4410, 80000), 60000) << "the stems sound through the export";

    // The render plays the song, but the page never hears it playing: no running report while
    // the graph belongs to the export.
    bool completed = false;
    // The events are walked in order and only up to the completion, since reports sent after it no
    // longer belong to the render.
    for (const auto& e : main->getWebBrowser().getEmittedEvents())
    {
        const auto action = e.payload["action"].toString();
        // The completion arrives packed inside a bridge event and has to be decoded, while the
        // playback report is read directly from its payload.
        if (action == "TYPED_BRIDGE_V1" && typedtest::decodeEvent (e.payload["data"].toString())["action"] == "EXPORT_MIX_COMPLETE")
        {
            completed = true;
            break;
        }
        if (action == "PLAYBACK_UPDATE")
        {
            EXPECT_FALSE ((bool) e.payload["isPlaying"]) << juce::JSON::toString (e.payload, true);
        }
    }
    // Without this the loop could have run off the end of the list, and the boundary of the render
    // would not have been found.
    EXPECT_TRUE (completed);
}

TEST_F (ExportEndToEnd, AutomationDrivesClickAndMasterAndIsPutBack)
{
    struct Case { const char* name; const char* actions; };
    // Either set of actions has to silence everything: the first mutes the click and both stems
    // one by one, the second turns only the master down.
    const Case cases[] = {
        { "click-and-tracks", R"([{"targetId": "click", "control": "mute", "value": true},
                                  {"targetId": "A", "control": "mute", "value": true}, {"targetId": "B", "control": "mute", "value": true}])" },
        { "master", R"([{"targetId": "master", "control": "volume", "value": -60}])" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto request = message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", out.getFullPathName() }, { "filename", "auto.wav" },
                                                { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 3.0 } });
        request.getDynamicObject()->setProperty ("automationJson", juce::String (R"({"cues": [{"id": "m", "time": 1.5, "actions": )") + c.actions
                                                                     + R"(}], "trackIdMap": {"A": "exp_0", "B": "exp_1"}})");
        ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
        const auto b = readWav (out.getChildFile ("auto.wav"));
        ASSERT_EQ (b.getNumSamples(), 3 * 44100);
        EXPECT_GT (soundingIn (b, 4410, 60000), 40000) << "the mix before the cue";
        // The cue is at frame 66,150, so the mix has 3,850 frames to fall silent. Unlike the
        // earlier mute test, not one frame may remain, because the click is covered too.
        EXPECT_EQ (soundingIn (b, 70000, b.getNumSamples()), 0) << "nothing after it, the click included";
    }
    auto& engine = main->getAudioEngine();
    float level = 0;
    // Starts as the wrong answer, so the check below passes only if the call really writes the
    // value.
    bool clickMuted = true;
    engine.getSong().getMixer().leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::mute, level, clickMuted);
    EXPECT_FALSE (clickMuted);
    EXPECT_EQ (engine.getRouter().masterVolume.load(), 1.0f);
}

TEST_F (ExportEndToEnd, PointsInsideAClickBoxChangeOnlyWhatTheyName)
{
    ASSERT_TRUE (main->getAudioEngine().getMetronome().hasActiveBuffers());
    // One bar at 120 bpm: clicks at 0, 0.5, 1.0 and 1.5 s; the point mutes the click at 0.75 s.
    auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "box.wav", "format": "wav",
        "automationJson": "{\"cues\": []}",
        "renderPlan": [{"kind": "click", "bpm": 120, "numerator": 4, "denominator": 4, "bars": 1, "durationSec": 2,
                        "contenido": {"automation": [{"id": "p", "offsetBeats": 1, "offsetSubBeat": 0.5,
                                                      "actions": [{"targetId": "click", "control": "mute", "value": true}]}]}}]})");
    // The point sits at beat 1 plus half a beat: 1.5 beats of 0.5 s give 0.75 s, frame 33,075,
    // between the second click at 22,050 and the third at 44,100.
    request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
    ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
    const auto b = readWav (out.getChildFile ("box.wav"));
    ASSERT_GE (b.getNumSamples(), 2 * 44100 - 512);
    EXPECT_GT (b.getMagnitude (0, 0, 2048), 0.2f) << "the box's first click";
    EXPECT_GT (b.getMagnitude (0, 22050 - 256, 2048), 0.2f) << "the second beat, before the point";
    // The window runs from frame 43,844 to 86,920, so it covers the places of the third and fourth
    // clicks and still fits the shortest length accepted above.
    EXPECT_LT (b.getMagnitude (0, 44100 - 256, 44100 - 1024), 1.0e-4f) << "the click muted from the point on";
    float level = 0;
    bool clickMuted = true;
    main->getAudioEngine().getSong().getMixer().leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::mute, level, clickMuted);
    EXPECT_FALSE (clickMuted) << "the box's point is put back";
}

TEST_F (ExportEndToEnd, ThePreludeLeadsTheMusicInByItsLead)
{
    main->getAudioEngine().getCounts().setCountVoices (impulseVoices());
    // One bar of count at 120 bpm (88,200 frames); the stems are continuous, the count only impulses.
    struct Case { double lead; juce::int64 musicFrom; };
    // A lead of 0.05 s moves the music 2,205 frames earlier. A lead of 0.5 s moves it only 4,410,
    // so the test expects the lead to stop at 0.1 s.
    const Case cases[] = { { 0.0, 88200 }, { 0.05, 88200 - 2205 }, { 0.5, 88200 - 4410 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lead);
        auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "lead.wav", "format": "wav",
            "countIn": {"prelude": {"bpm": 120, "numerator": 4, "denominator": 4, "sectionKey": "intro", "countInBars": 1}},
            "renderPlan": [{"sourceStart": 1, "sourceEnd": 2}]})");
        request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
        request["countIn"]["prelude"].getDynamicObject()->setProperty ("adelantoSec", c.lead);
        ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
        const auto b = readWav (out.getChildFile ("lead.wav"));
        // The lead shortens the file instead of lengthening the song: with 0.05 s it is 85,995 +
        // 44,100 = 130,095 frames.
        EXPECT_EQ (b.getNumSamples(), (int) c.musicFrom + 44100) << "the lead overlaps the count";
        EXPECT_LT (soundingIn (b, 2048, (int) c.musicFrom - 8), 64) << "the count alone before the music";
        // The window is 1,992 frames long and all of them must sound, so the music has to be there
        // from its first frames on. The 8 frames skipped on either side of the boundary allow for
        // its edge.
        EXPECT_EQ (soundingIn (b, (int) c.musicFrom + 8, (int) c.musicFrom + 2000), 1992) << "the music from its lead on";
    }
}

TEST_F (ExportEndToEnd, ThePreludesRecordedIndicationSoundsBeforeItsCount)
{
    main->getAudioEngine().getCounts().setCountVoices (impulseVoices());
    // A constant level sounds on every frame, so the place of the recording in the mix can be
    // measured by counting. It is half a second long, and the message below gives only its name.
    writeConstantWav (corvantix::storage::getRoot().getChildFile ("indications/ind1.wav"), 0.25f, 22050, 44100.0);
    send (message ("LOAD_INDICATION_TO_RAM", { { "indicationId", "ind1" }, { "filePath", "ind1.wav" } }));
    // Read straight after the message with no pumping, so the indication has to be in memory by
    // the time send() returns.
    const auto indication = main->getAudioEngine().getSpokenGuide().source().getIndicationBuffer ("ind1");
    ASSERT_NE (indication, nullptr);
    // The length comes from the loaded buffer, not from the file; the gap is the 0.1 s of the
    // request and the bar is 2 s at 120 bpm.
    const int spoken = indication->getNumSamples(), gap = 4410, bar = 88200;
    auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "said.wav", "format": "wav",
        "countIn": {"prelude": {"bpm": 120, "numerator": 4, "denominator": 4, "sectionKey": "intro", "countInBars": 1,
                                "preludeIndicationIds": ["ind1", "missing"], "preludeMarkerIds": ["m1", ""], "preludeGapSeconds": 0.1}},
        "renderPlan": [{"sourceStart": 1, "sourceEnd": 2}]})");
    request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
    ASSERT_EQ (sendExport (request), "EXPORT_MIX_COMPLETE");
    const auto b = readWav (out.getChildFile ("said.wav"));
    // The id "missing" has no recording behind it. The exact total shows that it adds neither
    // sound nor a second gap.
    EXPECT_EQ (b.getNumSamples(), spoken + gap + bar + 44100) << "the indication and its gap come before the count";
    // A tenth of the recording may fall below the floor, which leaves room for soft edges.
    EXPECT_GT (soundingIn (b, 0, spoken), spoken * 9 / 10) << "the recording first";
    EXPECT_EQ (soundingIn (b, spoken + 8, spoken + gap - 8), 0) << "then its gap";
    EXPECT_GT (b.getMagnitude (0, spoken + gap, 2048), 0.2f) << "then the count's first click";
    EXPECT_LT (soundingIn (b, spoken + gap + 2048, spoken + gap + bar - 8), 64) << "the count alone before the music";
    EXPECT_GT (soundingIn (b, spoken + gap + bar + 8, spoken + gap + bar + 2000), 1900) << "then the music";
}

TEST_F (ExportEndToEnd, AStepsTablesRuleTheRenderAndThePerformancesComeBack)
{
    ASSERT_TRUE (main->getAudioEngine().getMetronome().hasActiveBuffers());
    juce::Array<juce::var> beats;
    // Eight beats half a second apart, numbered 1 to 4 twice. The fifth, k = 4, is therefore a
    // downbeat at 2.0 s, and the sixth is an ordinary beat at 2.5 s.
    for (int k = 0; k < 8; ++k)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("time", 0.5 * k);
        o->setProperty ("beatNum", k % 4 + 1);
        beats.add (juce::var (o));
    }
    send (message ("UPDATE_LIVE_BEATMAP", { { "beatmap", beats } }));
    pumpFor (100);
    // The stems are muted from the start so the click's strokes can be measured alone: the
    // downbeat at 2.0 s lands on frame 11025, the next beat at 2.5 s on frame 33075.
    const auto accentRatio = [&] (bool withTable) {
        auto request = juce::JSON::parse (R"({"action": "EXPORT_MIX", "songId": "exp", "filename": "tables.wav", "format": "wav",
            "automationJson": "{\"cues\": [{\"id\": \"m\", \"time\": 0, \"actions\": [{\"targetId\": \"A\", \"control\": \"mute\", \"value\": true}, {\"targetId\": \"B\", \"control\": \"mute\", \"value\": true}]}], \"trackIdMap\": {\"A\": \"exp_0\", \"B\": \"exp_1\"}}",
            "renderPlan": [{"sourceStart": 1.75, "sourceEnd": 2.75}]})");
        request.getDynamicObject()->setProperty ("folder", out.getFullPathName());
        if (withTable)
            request["renderPlan"][0].getDynamicObject()->setProperty ("tablaSinAcento", juce::JSON::parse (R"({"ranges": [{"start": 0, "end": 10}]})"));
        if (sendExport (request) != "EXPORT_MIX_COMPLETE")
            return -1.0f;
        const auto b = readWav (out.getChildFile ("tables.wav"));
        // The window opens 64 frames ahead of the beat, so a stroke that lands slightly early is
        // still caught.
        const float normal = b.getMagnitude (0, 33075 - 64, 1024);
        return normal > 0 ? b.getMagnitude (0, 11025 - 64, 1024) / normal : -1.0f;
    };
    // The order of the three exports is the test: without the table, with it, and without it
    // again, so that a table left behind in the engine would show in the last ratio.
    const float plain = accentRatio (false);
    EXPECT_GT (plain, 1.6f) << "the downbeat sounds the accent";
    EXPECT_NEAR (accentRatio (true), 1.0f, 0.1f) << "the step's table takes the accent off";
    EXPECT_NEAR (accentRatio (false), plain, 0.1f) << "the performance's (empty) table is back after the export";
}

// A local attacker swaps the export's folder, or its file, between the real one and a link
// leading out, as fast as the system lets them, while the page exports again and again: the
// folder is opened step by step with no link followed and the file written and renamed through
// that handle, so whatever the swaps, nothing lands outside and what was outside stays whole.
TEST_F (ExportEndToEnd, AnExportBesideAFolderOrFileSwappedWithALinkOutsideNeverWritesOutside)
{
    // The race needs enough of both: the loop below goes on until at least 10,000 swaps and 40
    // exports have taken place.
    constexpr long swaps = 10000;
    constexpr int leastExports = 40;
    const auto outside = folderOutsideTheLibrary ("cx-export-elsewhere");
    const auto chosen = folderOutsideTheLibrary ("cx-export-chosen");
    ASSERT_TRUE (outside.isDirectory() && chosen.isDirectory());
    // It has the same name as the exported file, so a write that followed the folder link would
    // replace it, just as one that followed the file link would.
    const auto victim = outside.getChildFile ("mix.wav");
    ASSERT_TRUE (victim.replaceWithText ("not a mix"));
    corvantix::storage::olvidarElecciones();
    // Registers the folder as chosen without opening the picker, so exports below it are accepted.
    corvantix::storage::recordarEleccion (chosen);

    // The place to export to, and which of the two is swapped: the target file if true, its folder
    // if false.
    struct Row { const char* label; juce::File base; bool swapTheFile; };
    const Row rows[] = {
        { "a folder in the library", out, false },
        { "a file in the library", out, true },
        { "a folder below the one the person chose", chosen, false },
        { "a folder in the person's Music folder", juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("cx-export-music"), false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto folder = row.base.getChildFile ("race");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto real = row.swapTheFile ? folder.getChildFile ("mix.wav") : folder;
        // The spare name is a sibling, so the two names swapped are in the same directory.
        const auto spare = real.getSiblingFile (real.getFileName() + ".swap");
        // A folder already exists at this point; for the file row an old mix is written, so that
        // there is something to swap.
        ASSERT_TRUE (real.exists() || real.replaceWithText ("an old mix"));
        ASSERT_TRUE ((row.swapTheFile ? victim : outside).createSymbolicLink (spare, true));
        // Without a one-step swap there would be moments with no entry under the name, which is a
        // different test; the skip ends the whole test, not just this row.
        if (! NameFlipper::swapsHere (real, spare))
            GTEST_SKIP() << "this file system cannot swap two names in one step";

        int completed = 0, refused = 0, exports = 0;
        {
            // Lives only in this block, so its count and its failures are read before the closing
            // brace and the names are examined after it.
            const NameFlipper flipper (real, spare);
            while (exports < leastExports || flipper.count() < swaps)
            {
                ++exports;
                const auto ended = sendExport (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", folder.getFullPathName() }, { "filename", "mix.wav" },
                                                                        { "format", "wav" }, { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 0.1 } }));
                // A refusal is a proper outcome when the link stood in the way. An empty result,
                // meaning a timeout, or a cancellation is not.
                ASSERT_TRUE (ended == "EXPORT_MIX_COMPLETE" || ended == "EXPORT_MIX_ERROR") << ended;
                ++(ended == "EXPORT_MIX_COMPLETE" ? completed : refused);
            }
            EXPECT_FALSE (flipper.everFailed());
            EXPECT_GE (flipper.count(), swaps);
        }
        if (completed == 0)
        {
            // A slow machine can meet the link on every one of them: with the real one back in
            // its place, an export still writes there.
            if (real.isSymbolicLink())
            {
                const auto aside = real.getSiblingFile (real.getFileName() + ".aside");
                // Three renames through a spare name exchange the two: the link steps aside, the
                // real entry takes its place, and the link ends up under the spare name.
                ASSERT_TRUE (real.moveFileTo (aside) && spare.moveFileTo (real) && aside.moveFileTo (spare));
            }
            completed += sendExport (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", folder.getFullPathName() }, { "filename", "mix.wav" },
                                                              { "format", "wav" }, { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 0.1 } }))
                         == "EXPORT_MIX_COMPLETE";
        }
        EXPECT_GT (completed, 0) << "the real folder was written whenever it stood there";
        // Outside: only the victim, as it was, and neither a mix nor a partial file.
        EXPECT_EQ (outside.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size(), 1);
        EXPECT_EQ (victim.loadFileAsString(), "not a mix");
        // After an odd number of swaps the real folder is the one under the spare name. When the
        // file is swapped, the folder itself never moves.
        const auto realFolder = row.swapTheFile || ! folder.isSymbolicLink() ? folder : spare;
        EXPECT_TRUE (realFolder.findChildFiles (juce::File::findFiles, true, "*.parcial").isEmpty());
        folder.deleteRecursively();
        // The spare name may hold the link or the real folder: this call removes a link, and the
        // next one a folder with its contents.
        spare.deleteFile();
        spare.deleteRecursively();
    }
    corvantix::storage::olvidarElecciones();
    outside.deleteRecursively();
    chosen.deleteRecursively();
    // This row wrote to the user's own Music folder, which TearDown does not touch, so its
    // directory is removed here.
    juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("cx-export-music").deleteRecursively();
}

} // namespace exportendtoend
