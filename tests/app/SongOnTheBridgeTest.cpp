// A song driven through the bridge only, on a stepped virtual device: the transport commands
// as the page sends them, and numbers a page can send that no type can hold (every numeric key
// of every action the program serves gets NaN, the infinities, 1e300 and texts beyond any
// integer). Run under the sanitizers, any unchecked conversion on the way ends the run.
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "app/services/FileChoosers.h"
#include "app/services/FileManager.h"
#include "storage/StorageRoot.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

namespace
{
using maintest::message;

// Every key a handler or the engine reads as a number or a switch.
const char* const kScalarKeys[] = {
    "volume", "db", "highpassHz", "lowpassHz", "reverb", "espacio", "seconds", "bpm", "numBars", "stretchBpm",
    "stretchSemitones", "audioLeadPadSec", "startPositionSec", "duration", "position", "start", "end", "active",
    "triggerTime", "targetPosition", "startPosition", "countInBpm", "countInNumerator", "countInDenominator",
    "countInTruncateSec", "countInStartOffsetSec", "countInBars", "fromStart", "forceCountIn", "sectionPreRoll",
    "countTempoPropio", "numerator", "denominator", "accentVol", "quarterVol", "eighthVol", "sixteenthVol",
    "noAccents", "enabled", "muted", "soloed", "clickGain", "voiceGain", "countAccentDb", "countQuarterDb",
    "countEighthDb", "countSixteenthDb", "renderClicks", "renderVoice", "regionStartSec", "regionEndSec",
    "voiceDelaySec", "voiceSpanSec", "armAfterCountIn", "remaining", "sec", "startSec", "endSec", "click", "guide",
    "repite", "songEndTime", "fadeIn", "fadeDuration", "startImmediately", "playCountOverlay", "countOverlayStartSec",
    "countOverlayEndSec", "countOverlayDelaySec", "overlayDrivesHandoff", "countOverlaySuppressClick",
    "countOverlaySuppressVoice", "gapSeconds", "skipPeaks", "keepPreload", "deLaPersona", "looping", "repeating",
    "sinProxima", "messageId",
};

// Each of these is sent with the bad numbers in place and is then followed by a PLAY carrying the
// same numbers, so values that a command only stores also get played.
const char* const kTransportCommands[] = { "PLAY", "STOP", "PAUSE", "SET_LOOP_REGION", "SET_BOUNDARY_SEEK", "SET_BOUNDARY_SEEK_SA",
                                           "RESUME", "SEEK", "LOOP_SEEK", "FADE_OUT", "FADE_IN" };

// The list mixes the forms a number can arrive in: doubles, 64-bit integers and text. 1e21 is
// finite yet beyond the int64 maximum of about 9.2e18, the 20-digit text overflows int64 when
// parsed, and the exponent 2147483648 is one past the largest 32-bit int, so parsing the exponent
// itself is exercised too.
std::vector<juce::var> badValues()
{
    return { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             1e300, -1e300, 1e21, (juce::int64) std::numeric_limits<juce::int64>::max(), (juce::int64) std::numeric_limits<juce::int64>::min(),
             "99999999999999999999", "-1E2147483648", "1E2147483648" };
}

// Reuses message() with an empty action to get a var holding a DynamicObject. setAtPath depends on
// that when it builds nested objects from an empty key list.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> keys) { return message ({}, keys); }
juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

// Each test gets its own program, virtual device and three-second stem. Audio time moves when a
// test steps the device, so positions are reckoned in blocks of 256 frames at 48 kHz, about 5.3 ms
// each, and not by the wall clock.
class SongOnTheBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device setup and the remembered mode are stored before the MainComponent is built,
        // so that they are already in place when it starts up.
        ASSERT_TRUE (maintest::saveVirtual8Setup (48000, 256));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        // Replaced with a no-op so that an action asking the program to quit cannot end the test
        // process halfway through a sweep.
        main->quitApplication = [] {};
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }));

        // The stem lies under the storage root, and its path is what the tests hand over as the
        // track's url. A song load therefore finds a real file and gets as far as using the
        // numbers beside it.
        stem = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("fuzz").getChildFile ("drums.wav");
        stem.getParentDirectory().createDirectory();
        // The writer owns the output stream once it has been created, and its destruction at the
        // end of SetUp completes the WAV header and closes the file. It must not outlive SetUp, or
        // a test could load an unfinished file.
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (stem), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        // 3 * 48000 is 144000 frames, or 3 s. The boundary test seeks to 2.0 s, so a shorter stem
        // would leave its target outside the song.
        juce::AudioBuffer<float> b (2, 3 * 48000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.25f), b.setSample (1, i, -0.25f);
        ASSERT_TRUE (w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()));
    }

    void TearDown() override { maintest::closeProgram (main); }

    /** The message with every scalar key and the nested numbers set to v. */
    juce::var loaded (const juce::String& action, const juce::var& v) const
    {
        // Builds on one shared DynamicObject, scalars first and structured keys after, and the
        // order matters: "guide" is in the scalar list, so it is first set to v and then replaced
        // by its object. The caller still has to add "command" for TRANSPORT_CONTROL.
        auto m = message (action);
        auto* o = m.getDynamicObject();
        for (auto* key : kScalarKeys)
            o->setProperty (key, v);
        // The identifiers, here and in the track, stay valid and equal to those of loadTheSong, so
        // that a message is not turned away for an unknown song before its numbers are read.
        o->setProperty ("songId", "fuzz");
        o->setProperty ("timeSignature", list ({ v, v }));
        o->setProperty ("tracks", list ({ object ({ { "id", "fuzz_drums" }, { "url", stem.getFullPathName() }, { "volume", v },
                                                    { "nivelacionDb", v }, { "highpassHz", v }, { "lowpassHz", v }, { "reverb", v },
                                                    { "espacio", v }, { "muted", v }, { "soloed", v }, { "conFiltros", v } }) }));
        // The bad entry is paired with a good one, as it is in ranges, times and beatNums. Code
        // that compares, sorts or searches neighbouring entries then meets a NaN or an infinity
        // beside an ordinary value.
        o->setProperty ("beatmap", list ({ object ({ { "time", v }, { "beatNum", v } }), object ({ { "time", 1.0 }, { "beatNum", 2 } }) }));
        o->setProperty ("sections", list ({ object ({ { "startTime", v }, { "iniciosExtraSeg", list ({ v }) }, { "name", "Coro" } }) }));
        o->setProperty ("ranges", list ({ object ({ { "start", v }, { "end", v } }), object ({ { "start", 0.0 }, { "end", v } }) }));
        o->setProperty ("times", list ({ v, 0.5 }));
        o->setProperty ("beatNums", list ({ v, 1 }));
        o->setProperty ("map", list ({ object ({ { "time", v }, { "numerator", v }, { "denominator", v } }) }));
        o->setProperty ("saltos", list ({ object ({ { "disparo", v }, { "destino", v }, { "cuenta", v }, { "clic", v } }) }));
        o->setProperty ("master", object ({ { "volume", v } }));
        o->setProperty ("buses", list ({ object ({ { "groupId", "drums" }, { "volume", v } }) }));
        o->setProperty ("guide", object ({ { "volume", v }, { "muted", v }, { "soloed", v } }));
        o->setProperty ("metronome", object ({ { "volume", v }, { "muted", v }, { "soloed", v } }));
        return m;
    }

    // One round trip: the message is injected as a page event, the message loop is pumped so it
    // can be handled, the device renders two blocks, and a second pump delivers what those blocks
    // caused. Each call moves audio time by 512 frames, about 10.7 ms, whatever the message. With
    // no device open, the step is skipped and only messages run.
    void sendAndRun (const juce::var& m)
    {
        main->getWebBrowser().injectPageEvent ("toNative", m);
        pumpFor (2);
        if (auto* device = corvantix::platform::VirtualAudioDevice::getOpened())
            device->step (2);
        pumpFor (2);
    }

    // Disables the count-in before loading, then waits for SESSION_LOADED. The wait looks at the
    // whole event log, so it relies on no earlier SESSION_LOADED being there; call it first in a
    // test, or after clearing the events.
    void loadTheSong()
    {
        sendAndRun (message ("SET_COUNT_IN", { { "enabled", false } }));
        sendAndRun (message ("LOAD_SONG", { { "songId", "fuzz" }, { "tracks", list ({ object ({ { "id", "fuzz_drums" }, { "url", stem.getFullPathName() } }) }) } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    }

    // The command is written after the keys, so it wins over a "command" entry passed among them.
    // Like any sendAndRun, it also renders two blocks.
    void transport (const juce::String& command, std::initializer_list<std::pair<const char*, juce::var>> keys = {})
    {
        auto m = message ("TRANSPORT_CONTROL", keys);
        m.getDynamicObject()->setProperty ("command", command);
        sendAndRun (m);
    }

    // Returns the events of that action emitted since the last clearEmittedEvents(). Reading does
    // not consume them, so counts add up across steps until a test clears the log.
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    std::unique_ptr<MainComponent> main;
    juce::File stem;
};
} // namespace

// Sweeps 11 values over 11 transport commands, each followed by PLAY, and then over the other
// served actions except the two named below. Replies are not checked during the sweep, since
// refusing and accepting are both fine here; what counts is that the program gets through and
// still answers at the end.
TEST_F (SongOnTheBridge, NumbersNoTypeCanHoldReachEveryActionWithoutHarm)
{
    // Every action is sent, the choosers' and the file manager's too: no window may open here.
    struct NoDialogs
    {
        NoDialogs()
        {
            // Answers at once with an empty file list, as if the user had cancelled, so an action
            // waiting for a choice can finish.
            corvantix::selector::usarDialogoDePrueba ([] (const auto&, std::function<void (juce::Array<juce::File>)> answer) { answer ({}); });
            corvantix::selector::usarGestorDePrueba ([] (const juce::File&) {});
        }
        // The replacements are set through free functions and would outlast this test. Undoing
        // them in a destructor also covers the early return of a failed ASSERT.
        ~NoDialogs()
        {
            corvantix::selector::usarDialogoDePrueba ({});
            corvantix::selector::usarGestorDePrueba ({});
        }
    } noDialogs;
    loadTheSong();

    // The names come from the program itself, so a newly served action joins the sweep without an
    // edit here. The check for TRANSPORT_CONTROL guards against an empty list, with which the loop
    // would send nothing and still pass.
    const auto actions = main->bridgeActionNames();
    ASSERT_TRUE (actions.contains ("TRANSPORT_CONTROL"));
    for (const auto& v : badValues())
    {
        SCOPED_TRACE (v.toString());
        for (auto* command : kTransportCommands)
        {
            auto m = loaded ("TRANSPORT_CONTROL", v);
            m.getDynamicObject()->setProperty ("command", command);
            sendAndRun (m);
            // The var refers to the same object, so only the command changes and the bad numbers
            // go out again with PLAY.
            m.getDynamicObject()->setProperty ("command", "PLAY");
            sendAndRun (m);
        }
        // The backup link broadcasts once enabled: it is driven only inside network namespaces.
        // The login listener would hold its fixed ports for minutes, which its own test needs.
        for (const auto& action : actions)
            if (action != "TRANSPORT_CONTROL" && action != "REDUNDANCY_ENABLE" && action != "START_OAUTH_LISTENER")
                sendAndRun (loaded (action, v));
        // Gives the engine a short chance to become ready again if an action restarted the device.
        // The result is deliberately not asserted; the sweep goes on with the next value either
        // way.
        pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }, 100);
    }

    // The program still answers and plays.
    main->getWebBrowser().clearEmittedEvents();
    // The log was cleared just before, so a snapshot emitted during the sweep cannot pass for this
    // answer.
    sendAndRun (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "after" } }));
    EXPECT_TRUE (pumpUntil ([&] { return ! maintest::eventsOf (main->getWebBrowser(), "TRANSPORT_SNAPSHOT").empty(); }));
}

// Runs without a loaded song, so the seeks and the infinite count-in meet an engine that has
// nothing to play.
TEST_F (SongOnTheBridge, TheCasesFoundByHandStayHarmless)
{
    sendAndRun (message ("SET_TIME_SIGNATURE", { { "numerator", 1e21 }, { "denominator", 4 } }));
    sendAndRun (message ("TRANSPORT_CONTROL", { { "command", "SEEK" }, { "position", 1e300 } }));
    sendAndRun (message ("TRANSPORT_CONTROL", { { "command", "LOOP_SEEK" }, { "position", 1e300 } }));
    sendAndRun (message ("START_COUNT_IN", { { "bpm", std::numeric_limits<double>::infinity() },
                                             { "countInBars", -std::numeric_limits<double>::infinity() } }));
    // Twenty rounds render 40 blocks, about 0.21 s, so that values accepted above get used by the
    // audio side before the final check.
    for (int i = 0; i < 20; ++i)
        sendAndRun (message ("GET_TRANSPORT_SNAPSHOT"));
    EXPECT_TRUE (main->getAudioEngine().isEngineReady());
}

// Arms the jump before PLAY, so that the trigger cannot be passed before it is set. Playing from 0
// with 512 frames per round, 0.5 s is reached after about 47 rounds.
TEST_F (SongOnTheBridge, ABoundarySeekFiresOnceWhenThePlayingSongReachesItsTrigger)
{
    loadTheSong();
    transport ("SET_BOUNDARY_SEEK", { { "triggerTime", 0.5 }, { "targetPosition", 2.0 }, { "active", true } });
    // Cleared after arming and not again in this test, so both count checks below cover the whole
    // run from PLAY on.
    main->getWebBrowser().clearEmittedEvents();
    transport ("PLAY");
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened();
    ASSERT_NE (device, nullptr);

    // About 1.3 s of music, a tick every few blocks: the jump comes at the first tick past 0.5 s.
    double lastTime = 0;
    // 120 rounds of 512 frames make 1.28 s. Without the jump the position could not reach 2.0 in
    // that time, so lastTime >= 2.0 proves that playback moved and not merely that an event was
    // sent.
    for (int i = 0; i < 120; ++i)
    {
        device->step (2);
        pumpFor (4);
        // Goes over the updates gathered so far and keeps the last one, which is the newest
        // reported position.
        for (const auto& e : events ("PLAYBACK_UPDATE"))
            lastTime = (double) e.getProperty ("time", 0.0);
        // Waits for both signs, because the event can be seen before a position update from after
        // the jump has arrived.
        if (! events ("BOUNDARY_SEEK_TRIGGERED").empty() && lastTime >= 2.0)
            break;
    }
    const auto fired = events ("BOUNDARY_SEEK_TRIGGERED");
    ASSERT_EQ (fired.size(), size_t (1));
    EXPECT_EQ ((double) fired[0].getProperty ("newPosition", 0.0), 2.0);
    EXPECT_GE (lastTime, 2.0);

    // Once: past the trigger again after a seek back, nothing fires until it is armed anew.
    transport ("SEEK", { { "position", 0.0 } });
    // 80 rounds give about 0.85 s from the start, well past the 0.5 s trigger. The log still holds
    // the first firing, so a second one would make the count 2.
    for (int i = 0; i < 80; ++i)
        device->step (2), pumpFor (4);
    EXPECT_EQ (events ("BOUNDARY_SEEK_TRIGGERED").size(), size_t (1));
}

// Sends each refused message while the song plays and checks three things: the error names the
// action and the key, no song load completes, and tempo and playback are left as they were.
TEST_F (SongOnTheBridge, NumbersOutsideTheirDomainAreRefusedWithAnErrorEventAndNothingMoves)
{
    loadTheSong();
    transport ("PLAY");
    // key is the field that BRIDGE_ERROR must name; the expected action is read from the message
    // itself, so the two cannot drift apart.
    struct Case { const char* label; juce::var message; const char* key; };
    // The ports surround the valid range: 65536 is one past the last port, and 2147483647 would
    // overflow an int if one were added. The 600 bpm case lies inside the 1 to 1000 range that
    // domainRows uses for other tempos; as its label says, the limit there depends on the song's
    // own tempo.
    const Case cases[] = {
        { "a port past int arithmetic", message ("SESSION_START_SERVER", { { "port", 2147483647 } }), "port" },
        { "a port past the last one", message ("SESSION_START_SERVER", { { "port", 65536 } }), "port" },
        { "port zero", message ("SESSION_START_SERVER", { { "port", 0 } }), "port" },
        { "a port with a fraction", message ("SESSION_START_SERVER", { { "port", 8765.5 } }), "port" },
        { "a client port out of range", message ("SESSION_CLIENT_CONNECT", { { "connectionId", "c" }, { "ip", "127.0.0.1" }, { "port", -1 } }), "port" },
        { "a tempo no click can beat", message ("SET_BPM", { { "bpm", 4294967295.0 } }), "bpm" },
        { "a tempo beyond the stretch of the song's own", message ("SET_BPM", { { "bpm", 600.0 } }), "bpm" },
        { "an infinite tempo", message ("SET_BPM", { { "bpm", std::numeric_limits<double>::infinity() } }), "bpm" },
        { "a key shift past two octaves", message ("SET_PITCH", { { "pitch", 1e30 } }), "pitch" },
        { "a song at 1e300 bpm", message ("LOAD_SONG", { { "songId", "fuzz" }, { "bpm", 1e300 },
                                                         { "tracks", list ({ object ({ { "id", "fuzz_drums" }, { "url", stem.getFullPathName() } }) }) } }), "bpm" },
        { "a song a year long", message ("LOAD_SONG", { { "songId", "fuzz" }, { "duration", 3.2e7 },
                                                        { "tracks", list ({ object ({ { "id", "fuzz_drums" }, { "url", stem.getFullPathName() } }) }) } }), "duration" },
        { "a preload at 1e300 bpm", message ("PRELOAD_SONG", { { "songId", "otra" }, { "bpm", 1e300 } }), "bpm" },
        { "a count at a tempo no click can beat", message ("START_COUNT_IN", { { "bpm", 1e9 } }), "bpm" },
    };
    // Read once before the loop, so a change caused by one case also shows in the cases after it.
    const double bpmBefore = main->getAudioEngine().getCurrentBpm();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        main->getWebBrowser().clearEmittedEvents();
        sendAndRun (c.message);
        const auto action = c.message["action"].toString();
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("BRIDGE_ERROR").empty(); }, 5000));
        // The log is cleared before each case, so the last error belongs to this message.
        const auto error = events ("BRIDGE_ERROR").back();
        EXPECT_EQ (error["failedAction"].toString(), action);
        EXPECT_EQ (error["key"].toString(), c.key);
        EXPECT_TRUE (error["error"].toString().startsWith ("fuera-de-dominio: ")) << error["error"].toString();
        EXPECT_TRUE (events ("SESSION_LOADED").empty());
        // Exact equality is intended: a refused message must leave the tempo untouched, not merely
        // close to what it was.
        EXPECT_EQ (main->getAudioEngine().getCurrentBpm(), bpmBefore);
    }
    // The song played on through all of it, and a tempo in its domain is taken.
    EXPECT_TRUE (main->getAudioEngine().getMasterTransport().isPlaying());
    transport ("STOP");
    main->getWebBrowser().clearEmittedEvents();
    // The counterpart to the refusals: a valid tempo must produce no error and take effect, so a
    // bridge that refused everything would fail here.
    sendAndRun (message ("SET_BPM", { { "bpm", 132.0 } }));
    EXPECT_TRUE (events ("BRIDGE_ERROR").empty());
    EXPECT_NEAR (main->getAudioEngine().getCurrentBpm(), 132.0, 1e-9);
}

namespace
{
/** One numeric field of a page's action and the domain it must be held to: both ends are taken,
    a step past either end is refused, and so are values no domain holds. A field marked unset
    also takes -1 and 0, the page's "not given". */
struct DomainRow
{
    const char* action;
    std::string path;   // "a.b" into objects, "a[].b" into an array's one element
    double lowest, highest;
    // whole makes the test step by 1 past the ends and also try a fraction, lowest + 0.5, which
    // must be refused.
    bool whole = false, unset = false;
};

// Walks one path segment per call and creates what is lacking. For "map[].time" the head is
// "map[]", so "map" becomes an array with one empty object, and the recursive call with "time"
// finds no further dot and sets the value there.
void setAtPath (juce::DynamicObject& o, const juce::String& path, const juce::var& v)
{
    const auto head = path.upToFirstOccurrenceOf (".", false, false);
    const auto rest = path.fromFirstOccurrenceOf (".", false, false);
    if (rest.isEmpty())
    {
        o.setProperty (head, v);
        return;
    }
    const bool overArray = head.endsWith ("[]");
    const auto name = overArray ? head.dropLastCharacters (2) : head;
    auto inner = o.getProperty (name);
    if (overArray)
    {
        // An array or object that is already there is kept along with its other fields. An
        // existing array must have an object as its first element, since that one is dereferenced.
        if (! inner.isArray())
            inner = list ({ object ({}) });
        setAtPath (*inner.getArray()->getReference (0).getDynamicObject(), rest, v);
    }
    else
    {
        if (! inner.isObject())
            inner = object ({});
        setAtPath (*inner.getDynamicObject(), rest, v);
    }
    // A container created above is not yet part of o, so without this write the nested value would
    // be lost.
    o.setProperty (name, inner);
}

// The expected limits, one row per field. The lambdas cover groups that share limits; fields with
// their own limits are listed singly. A new numeric field needs a row here to be tested.
std::vector<DomainRow> domainRows()
{
    std::vector<DomainRow> rows;
    // Adds the four count fields under a prefix, which must end in a dot when not empty:
    // "countIn.prelude." gives "countIn.prelude.bpm". All four are marked unset, so 0 passes for
    // bpm although its lowest value is 1.
    const auto count = [&rows] (const char* action, const juce::String& prefix)
    {
        for (const auto& [key, lo, hi, whole] : { std::tuple { "bpm", 1.0, 1000.0, false }, std::tuple { "numerator", 1.0, 64.0, true },
                                                  std::tuple { "denominator", 1.0, 64.0, true }, std::tuple { "countInBars", 0.0, 100000.0, true } })
            rows.push_back ({ action, (prefix + key).toStdString(), lo, hi, whole, true });
    };
    const auto seconds = [&rows] (const char* action, std::initializer_list<const char*> keys)
    {
        for (auto* k : keys)
            rows.push_back ({ action, k, -86400, 86400 });
    };
    const auto decibels = [&rows] (const char* action, std::initializer_list<const char*> keys)
    {
        for (auto* k : keys)
            rows.push_back ({ action, k, -1000, 40 });
    };
    count ("START_COUNT_IN", "");
    rows.push_back ({ "START_COUNT_IN", "clickGain", 0, 16, false, true });
    rows.push_back ({ "START_COUNT_IN", "voiceGain", 0, 16, false, true });
    decibels ("START_COUNT_IN", { "countAccentDb", "countQuarterDb", "countEighthDb", "countSixteenthDb" });
    count ("START_COUNT_REGION_VOICE", "");
    seconds ("START_COUNT_REGION_VOICE", { "regionStartSec", "regionEndSec", "voiceDelaySec", "voiceSpanSec" });
    count ("SET_COUNT_JUMP_TEMPO", "");
    seconds ("SET_COUNT_JUMP_TEMPO", { "truncateSec" });
    // Both actions carry the same two fields, one at the top level and the other inside its map,
    // so only the prefix differs: "numerator" against "map[].numerator".
    for (auto* action : { "SET_TIME_SIGNATURE", "SET_TIME_SIGNATURE_MAP" })
    {
        const juce::String prefix (juce::String (action) == "SET_TIME_SIGNATURE" ? "" : "map[].");
        rows.push_back ({ action, (prefix + "numerator").toStdString(), 1, 64, true, true });
        rows.push_back ({ action, (prefix + "denominator").toStdString(), 1, 64, true, true });
    }
    seconds ("SET_TIME_SIGNATURE_MAP", { "map[].time" });
    rows.push_back ({ "START_CLICK_SECTION", "bpm", 1, 1000, false, true });
    rows.push_back ({ "START_CLICK_SECTION", "numerator", 1, 64, true, true });
    rows.push_back ({ "START_CLICK_SECTION", "denominator", 1, 64, true, true });
    rows.push_back ({ "START_CLICK_SECTION", "bars", 0, 100000, true, true });
    rows.push_back ({ "SET_CLICK_NEXT_ES_CLICK", "nextBpm", 1, 1000, false, true });
    rows.push_back ({ "SET_CLICK_NEXT_ES_CLICK", "nextRampaHastaBpm", 1, 1000, false, true });
    rows.push_back ({ "SET_CLICK_NEXT_ES_CLICK", "nextNumerator", 1, 64, true, true });
    rows.push_back ({ "SET_CLICK_NEXT_ES_CLICK", "nextDenominator", 1, 64, true, true });
    rows.push_back ({ "SET_CLICK_NEXT_ES_CLICK", "nextBars", 0, 100000, true, true });
    for (auto* action : { "TRANSPORT_CONTROL", "ACTIVATE_PRELOADED" })
    {
        rows.push_back ({ action, "countInBpm", 1, 1000, false, true });
        rows.push_back ({ action, "countInNumerator", 1, 64, true, true });
        rows.push_back ({ action, "countInDenominator", 1, 64, true, true });
        rows.push_back ({ action, "countInBars", 0, 100000, true, true });
    }
    seconds ("TRANSPORT_CONTROL", { "countInTruncateSec", "countInStartOffsetSec" });
    seconds ("ACTIVATE_PRELOADED", { "countInMusicLeadSec" });
    decibels ("ACTIVATE_PRELOADED", { "countClickVolumeDb", "countGuideVolumeDb", "countAccentDb", "countSixteenthDb" });
    for (auto* action : { "LOAD_SONG", "PRELOAD_SONG", "PRECACHE_WAVEFORM" })
        rows.push_back ({ action, "numBars", 0, 100000, true });
    for (auto* action : { "LOAD_SONG", "PRELOAD_SONG" })
        rows.push_back ({ action, "stretchSemitones", -24, 24 });
    seconds ("PRELOAD_SONG", { "countOverlay.startSec", "countOverlay.endSec" });
    decibels ("LOAD_SONG", { "tracks[].volume", "tracks[].nivelacionDb" });
    decibels ("PRELOAD_SONG", { "tracks[].volume", "tracks[].overlayVolumeDb" });
    decibels ("UPDATE_METRONOME", { "volume", "accentVol", "quarterVol", "eighthVol", "sixteenthVol" });
    for (auto* action : { "SET_TRACK_VOLUME", "SET_MASTER_VOLUME", "SET_BUS_VOLUME", "SET_GUIDE_VOLUME", "UPDATE_PAD", "UPDATE_PAD2" })
        decibels (action, { "volume" });
    decibels ("SET_NIVELACION_DE_CANCION", { "db" });
    decibels ("BATCH_MIX_STATE", { "tracks[].volume", "guide.volume", "metronome.volume", "master.volume" });
    rows.push_back ({ "UPDATE_PAD", "fadeTime", 0, 86400 });
    rows.push_back ({ "GC_STRETCH_CACHE", "maxTotalBytes", 0, 1e15 });
    rows.push_back ({ "SAVE_AND_TRANSCODE_FROM_PATH", "trimStartSec", 0, 86400 });
    rows.push_back ({ "SAVE_AND_TRANSCODE_FROM_PATH", "trimEndSec", 0, 86400 });
    rows.push_back ({ "SAVE_AND_TRANSCODE_FROM_PATH", "fadeMs", 0, 86400000 });
    rows.push_back ({ "MEASURE_TIMELINE_OFFSET", "windowSeconds", 0, 600 });
    rows.push_back ({ "MEASURE_MIX_LOUDNESS", "stems[].gain", -16, 16 });
    // The product is about 1.66e10, beyond a 32-bit int, hence the double literals.
    rows.push_back ({ "PAD_AUDIO_FILE", "targetSamples", 0, 86400.0 * 192000.0 });
    seconds ("EXPORT_MIX", { "sourceStartTimeSec", "sourceEndTimeSec", "renderPlan[].sourceEnd", "renderPlan[].durationSec",
                             "countIn.prelude.truncateSec", "countIn.regionVoice.voiceSpanSec", "countIn.cuentaSobreLaRegion.duracionSec" });
    count ("EXPORT_MIX", "renderPlan[].");
    rows.push_back ({ "EXPORT_MIX", "renderPlan[].bars", 0, 100000, true, true });
    count ("EXPORT_MIX", "renderPlan[].frenteDeCuenta.");
    count ("EXPORT_MIX", "countIn.prelude.");
    count ("EXPORT_MIX", "countIn.regionVoice.");
    count ("EXPORT_MIX", "countIn.cuentaSobreLaRegion.");
    return rows;
}
} // namespace

// For each row, sends the values that must pass and then those that must be refused, one field and
// one value per message, so an error can be traced to a single cause.
TEST_F (SongOnTheBridge, EveryNumericFieldIsHeldToItsDomainWithAnErrorEventForWhatLiesOutside)
{
    struct NoDialogs
    {
        NoDialogs() { corvantix::selector::usarDialogoDePrueba ([] (const auto&, std::function<void (juce::Array<juce::File>)> answer) { answer ({}); }); }
        ~NoDialogs() { corvantix::selector::usarDialogoDePrueba ({}); }
    } noDialogs;
    loadTheSong();
    const auto exports = corvantix::storage::getRoot().getChildFile ("domain-exports");

    // Looks for an error that matches both the action and the full path, such as "map[].time". The
    // result is a void var when there is none, which is why callers test isObject(). Errors about
    // other keys are ignored, so an accepted value may still fail for an unrelated reason.
    const auto refusedFor = [&] (const DomainRow& row) -> juce::var
    {
        for (const auto& e : events ("BRIDGE_ERROR"))
            if (e["failedAction"].toString() == row.action && e["key"].toString() == juce::String (row.path))
                return e;
        return {};
    };
    // Clears the log first so that each value is judged by its own errors. The common keys go to
    // every action; the STOP command gives TRANSPORT_CONTROL a valid command that does not start
    // playback. The tested field is written last, over any common key of the same name.
    const auto sendWith = [&] (const DomainRow& row, const juce::var& value)
    {
        main->getWebBrowser().clearEmittedEvents();
        auto m = message (row.action, { { "songId", "fuzz" }, { "command", "STOP" }, { "id", "dominio" } });
        if (juce::String (row.action) == "EXPORT_MIX")
            m.getDynamicObject()->setProperty ("folder", exports.getFullPathName());
        setAtPath (*m.getDynamicObject(), juce::String (row.path), value);
        sendAndRun (m);
        if (juce::String (row.action) == "EXPORT_MIX")
        {
            // A long render the value asked for is not waited out.
            sendAndRun (message ("EXPORT_MIX_CANCEL"));
            // Waits until the exporter is idle, so the next EXPORT_MIX does not meet one still
            // running.
            pumpUntil ([&] { return ! main->getAudioEngine().getMixExport().isBusy(); }, 60000);
        }
    };

    for (const auto& row : domainRows())
    {
        SCOPED_TRACE (juce::String (row.action) + " " + juce::String (row.path));
        std::vector<juce::var> accepted { row.lowest, row.highest };
        // For a bpm row of 1 to 1000 this adds -1 and 0, which lie below the range but stand for a
        // value the page did not give.
        if (row.unset)
            accepted.insert (accepted.end(), { -1, 0 });
        for (const auto& v : accepted)
        {
            sendWith (row, v);
            // Checked straight after the send, since there is no event to wait for when a value is
            // accepted.
            EXPECT_FALSE (refusedFor (row).isObject()) << v.toString() << " is in the domain";
        }
        // The step grows with the range so that it survives rounding: 1000 gives 0.001, 86400
        // gives 0.0864 and 1e15 gives 1e9. A fixed 0.001 added to 1e15 would be rounded away, and
        // the value sent would be the valid upper end itself.
        const double step = row.whole ? 1.0 : std::max (1e-3, std::abs (row.highest) * 1e-6);
        std::vector<juce::var> refused { row.highest + step, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(), 1e300, -1e300, "1E2147483648", "-99999999999999999999" };
        // Skips the step below the range when it lands on an "unset" value. A numerator has lowest
        // 1 and step 1, which gives 0, an accepted value; for bpm the result is 0.999, which must
        // be refused.
        if (! (row.unset && (row.lowest - step == -1 || row.lowest - step == 0)))
            refused.push_back (row.lowest - step);
        if (row.whole)
            refused.push_back (row.lowest + 0.5);
        for (const auto& v : refused)
        {
            sendWith (row, v);
            // Refusals are awaited, and the first one that fails to arrive ends the test, so that
            // a broken check does not cost the full timeout for every remaining value.
            ASSERT_TRUE (pumpUntil ([&] { return refusedFor (row).isObject(); }, 5000)) << v.toString() << " lies outside";
            EXPECT_TRUE (refusedFor (row)["error"].toString().startsWith ("fuera-de-dominio: ")) << refusedFor (row)["error"].toString();
        }
    }
    // The program still answers.
    main->getWebBrowser().clearEmittedEvents();
    sendAndRun (message ("GET_TRANSPORT_SNAPSHOT", { { "id", "after" } }));
    EXPECT_TRUE (pumpUntil ([&] { return ! events ("TRANSPORT_SNAPSHOT").empty(); }));
    exports.deleteRecursively();
}
