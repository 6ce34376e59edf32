/*
 * Drives pads through the messages the page sends and judges them by what reaches the captured
 * outputs. Synthetic sine pads of known pitch and level are written to disk, requested for one of
 * two slots, and measured by frequency, so two pads sounding on the same outputs can still be told
 * apart. Requests, attaching and cleanup progress while the message loop is pumped; audio time
 * advances only when the device is stepped. Each test therefore alternates the two, and then
 * checks the slot, mixer and cache-use counters against what was heard.
 */
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/SplicedFlac.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "storage/StorageRoot.h"
#include "media/ContenedorOpus.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace padendtoend
{

// Pads through the bridge only, heard on the virtual device: the pad bus goes to outputs 7 and 8.
namespace
{
constexpr int kBlock = 256;
constexpr double kRate = 44100.0;
// Zero-based index into the captured channels: 6 is output 7, and the right side is read at 6 + 1.
constexpr int kPadChannel = 6;
constexpr float kAmp = 0.5f;

using maintest::message;

/** A pad container of a stereo sine, written with the program's own Opus layer. */
bool writePad (const juce::File& f, double hz, double seconds)
{
    // Pads are written at 48 kHz while the device runs at 44.1 kHz. Played without resampling, a
    // 440 Hz pad would come out near 404 Hz and read far below its expected amplitude, so the
    // level checks also cover the rate conversion.
    const auto frames = (size_t) (seconds * 48000.0);
    std::vector<float> pcm (frames * 2);
    for (size_t i = 0; i < frames; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = kAmp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / 48000.0);
    const auto encoded = corvantix::audio::codificarOpus (pcm, 2, 96000);
    if (! encoded.error.empty())
        return false;
    const auto bytes = corvantix::audio::escribirContenedor (encoded);
    f.getParentDirectory().createDirectory();
    return f.replaceWithData (bytes.data(), bytes.size());
}

/** Amplitude of one frequency over a stretch of samples (Goertzel over a Hann window, so the
    other pad's tone does not leak in). */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t n, double hz)
{
    // The recurrence is tuned to hz at the device rate, not at the 48 kHz the pads are written in.
    // The stretch must be at least two samples long, because the window divides by n - 1.
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / kRate, c = 2.0 * std::cos (w);
    double s1 = 0, s2 = 0, weights = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) (i - from) / (double) (n - 1));
        // The weights are summed only for samples that exist, so a stretch cut short by the end of
        // the capture is still scaled correctly. One entirely past the end reads as 0.0, which
        // looks like silence: keep the measured times inside the length that was played.
        weights += hann;
        const double s0 = hann * x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // A windowed sine of amplitude A gives a magnitude of about A times the summed weights over 2,
    // hence the factor 2 and the division. Rounding can push the power of a near-silent stretch
    // just below zero, and jmax keeps sqrt from returning NaN.
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return weights > 0 ? 2.0 * std::sqrt (juce::jmax (0.0, power)) / weights : 0.0;
}

/** The amplitude of hz in the 40 ms around t seconds. */
double at (const std::vector<float>& x, double t, double hz)
{
    // 1764 samples. At this length the Hann main lobe reaches 50 Hz to either side, and the test
    // tones lie 220 Hz apart. A linear fade averages to its value at the centre of the window, so
    // a reading at t can be compared directly with the ramp at t.
    const auto n = (size_t) (0.04 * kRate);
    const auto centre = (size_t) (t * kRate);
    // The sizes are unsigned, so near the start the window begins at 0 instead of wrapping round
    // to a huge index.
    return amplitudeAt (x, centre > n / 2 ? centre - n / 2 : 0, n, hz);
}

// Owns the whole program and two 12 s pads, A at 440 Hz and B at 660 Hz. Tests first wait for a
// pad to attach, which needs the message loop, and then play, which needs device steps; swapping
// the two would measure a stretch in which the pad was not there yet.
class PadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The device setup and the mode are stored before MainComponent is built, and the device
        // is looked up only after the engine reports ready.
        ASSERT_TRUE (maintest::saveVirtual8Setup ((int) kRate, kBlock));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
        ASSERT_NE (device, nullptr);
        engine().getRouter().setBusRouting ("pads", kPadChannel, true);
        // The stepped device runs faster than real time on this thread: it may wait for a pad's ring.
        engine().getSong().getSongLoader().getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        folder = corvantix::storage::getRoot().getChildFile ("Pads");
        padA = folder.getChildFile ("a440.cxop");
        padB = folder.getChildFile ("b660.cxop");
        ASSERT_TRUE (writePad (padA, 440.0, 12.0));
        ASSERT_TRUE (writePad (padB, 660.0, 12.0));
        device->step (2);
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp failed, so main may never have been built.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        folder.deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    corvantix::pads::PadSlots& pads() { return engine().getPads(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    // The action chooses the slot: UPDATE_PAD is slot 1 and UPDATE_PAD2 is slot 2. Volume is in
    // decibels and fade in seconds. The extra properties are set last, so they can also replace
    // one of the four standard ones.
    void updatePad (const char* action, const juce::File& file, double volume, double fade,
                    std::initializer_list<std::pair<const char*, juce::var>> extra = {}, bool enabled = true)
    {
        auto m = message (action, { { "enabled", enabled }, { "file", file.getFullPathName() }, { "volume", volume }, { "fadeTime", fade } });
        for (const auto& [k, v] : extra)
            m.getDynamicObject()->setProperty (k, v);
        send (m);
    }

    bool attached (int slot, const juce::File& file)
    {
        // Compares the file and not just whether the slot is filled, so a pad still playing from
        // an earlier request does not end the wait.
        return pumpUntil ([&] { return pads().playingPadFile (slot) == file.getFullPathName(); }, 10000);
    }

    /** Runs the device for that long (no message loop meanwhile: no pad timer can fire) and
        returns the left pad output. */
    std::vector<float> play (double seconds)
    {
        // Clearing first makes sample 0 the start of this stretch, so the times given to at()
        // count from this call. Whole blocks are run, rounded up: 0.3 s is 51.7 blocks, so 52 are
        // stepped.
        device->clearCaptured();
        device->step ((int) std::ceil (seconds * kRate / kBlock));
        return device->getCaptured()[(size_t) kPadChannel];
    }

    bool loadEmptySong (const juce::String& id)
    {
        // Earlier events are dropped so that a SESSION_LOADED from a previous song cannot satisfy
        // the wait. The song has no tracks, which leaves the pads as the sound under test.
        main->getWebBrowser().clearEmittedEvents();
        send (message ("LOAD_SONG", { { "songId", id }, { "name", id }, { "tracks", juce::Array<juce::var>() }, { "numBars", 4 }, { "bpm", 120.0 } }));
        return pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 10000);
    }

    std::unique_ptr<MainComponent> main;
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    juce::File folder, padA, padB;
};

/** The old pad falls over 0.6 of the fade, the new one rises over the whole fade. */
void expectAsymmetricCrossfade (const std::vector<float>& out, double fade, double oldHz, double newHz)
{
    // Worked example for a 1 s fade at t = 0.3: the old pad is halfway down its 0.6 s fall, 0.5 *
    // (1 - 0.3 / 0.6) = 0.25, and the new one is at 0.5 * 0.3 = 0.15. Points past the end of
    // either ramp are skipped, because the formula would go negative or beyond full level there.
    for (double t : { 0.1, 0.2, 0.3, 0.4, 0.5 })
    {
        if (t < 0.6 * fade)
        {
            EXPECT_NEAR (at (out, t, oldHz), kAmp * (1.0 - t / (0.6 * fade)), 0.05) << "old pad at " << t;
        }
    }
    // With a 1 s fade the first point is 0.65 s, and its window starts at 0.63 s, clear of the
    // fall that ends at 0.6 s.
    for (double t : { 0.65 * fade, 0.8 * fade, 1.0 * fade + 0.05 })
        EXPECT_LT (at (out, t, oldHz), 0.02) << "old pad at " << t;
    for (double t : { 0.1, 0.3, 0.5, 0.7, 0.9 })
    {
        if (t < fade)
        {
            EXPECT_NEAR (at (out, t, newHz), kAmp * t / fade, 0.05) << "new pad at " << t;
        }
    }
    // Needs a capture of at least fade + 0.12 s, half a window past this point.
    EXPECT_NEAR (at (out, fade + 0.1, newHz), kAmp, 0.05);
}
} // namespace

TEST_F (PadEndToEnd, APadFadesInFromDiskAndCrossfadesToTheNextWithTheAsymmetricCurves)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.5);
    ASSERT_TRUE (attached (1, padA));
    bool cushioned = false;
    for (const auto& e : events ("DEBUG_LOG"))
        cushioned = cushioned || e["message"].toString().startsWith ("[E3.7] pad con COLCHON | cabeza=");
    EXPECT_TRUE (cushioned);

    auto out = play (1.0);
    for (double t : { 0.1, 0.25, 0.4 })
        EXPECT_NEAR (at (out, t, 440.0), kAmp * t / 0.5, 0.05) << t;
    for (double t : { 0.6, 0.8, 0.95 })
        EXPECT_NEAR (at (out, t, 440.0), kAmp, 0.04) << t;
    EXPECT_LT (at (out, 0.8, 660.0), 0.01);
    // The right side has to be fetched before the next play(), which clears the capture.
    const auto right = device->getCaptured()[(size_t) kPadChannel + 1];
    EXPECT_NEAR (at (right, 0.8, 440.0), kAmp, 0.04);

    updatePad ("UPDATE_PAD", padB, 0.0, 1.0);
    ASSERT_TRUE (attached (1, padB));
    // The slot already belongs to B, while A is kept as a retiring pad so that it can finish its
    // fall.
    EXPECT_EQ (pads().retiring(), size_t (1));
    out = play (1.5);
    // The fade of the new request shapes both curves: A falls over 0.6 s, although it was started
    // with a fade of 0.5 s.
    expectAsymmetricCrossfade (out, 1.0, 440.0, 660.0);

    // The old pad leaves the mixer once silent and gives its cache use back.
    ASSERT_TRUE (pumpUntil ([&] { return pads().retiring() == 0; }, 3000));
    EXPECT_EQ (pads().mixerInputs(), 1);
    // Once its last use is given back the file must read -1, not 0.
    EXPECT_EQ (pads().usesOf (padA.getFullPathName()), -1);
    EXPECT_EQ (pads().usesOf (padB.getFullPathName()), 1);

    // The state dump tells the crew which slot holds a pad.
    send (message ("DUMP_NATIVE_STATE", { { "id", "pads" } }));
    const auto dumps = events ("NATIVE_STATE_DUMP");
    ASSERT_FALSE (dumps.empty());
    const auto& state = dumps.back()["state"];
    EXPECT_TRUE ((bool) state["hasPad1"]);
    EXPECT_FALSE ((bool) state["hasPad2"]);
    EXPECT_FALSE ((bool) state["continuePadActive"]);
    EXPECT_GE ((int) state["padCacheSize"], 1);
}

TEST_F (PadEndToEnd, AContinuedPadRingsAcrossASongChangeAndTheNextSongsPadCrossfadesFromIt)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.5);
    ASSERT_TRUE (attached (1, padA));
    // Longer than the 0.5 s fade-in, so the pad is at full level when the song changes.
    play (0.7);
    // As the page does before a song change whose next song keeps the pad.
    send (message ("SET_CONTINUE_PAD", { { "pad1", true } }));
    pumpFor (20);
    EXPECT_TRUE (pads().continuePadActive (1));
    EXPECT_FALSE (pads().continuePadActive (2));

    ASSERT_TRUE (loadEmptySong ("next"));
    // The song change moves the pad from current to previous without fading it. The steady level
    // measured below, from 0.05 s on, is what rules out a dip or a restart.
    EXPECT_FALSE (pads().hasPad (1));
    EXPECT_TRUE (pads().hasPreviousPad (1));
    EXPECT_TRUE (pads().continuePadActive (1));
    auto out = play (0.5);
    for (double t : { 0.05, 0.2, 0.45 })
        EXPECT_NEAR (at (out, t, 440.0), kAmp, 0.04) << t;

    updatePad ("UPDATE_PAD", padB, 0.0, 1.0);
    ASSERT_TRUE (attached (1, padB));
    // Attaching the next pad uses up the flag; otherwise it would still be set at a later song
    // change.
    EXPECT_FALSE (pads().continuePadActive (1));
    out = play (1.5);
    expectAsymmetricCrossfade (out, 1.0, 440.0, 660.0);
}

TEST_F (PadEndToEnd, WithoutTheContinueFlagASongChangeFadesThePadOutAndKeepsItsCacheEntry)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.5);
    ASSERT_TRUE (attached (1, padA));
    play (0.7);
    ASSERT_TRUE (loadEmptySong ("next"));
    const auto out = play (0.6);
    // 0.6 of the stored 0.5 s fade.
    EXPECT_NEAR (at (out, 0.15, 440.0), kAmp * 0.5, 0.05);
    // The fall lasts 0.6 * 0.5 = 0.3 s: half level at 0.15 s, and silence by the window that
    // starts at 0.33 s.
    EXPECT_LT (at (out, 0.35, 440.0), 0.02);
    ASSERT_TRUE (pumpUntil ([&] { return ! pads().hasPreviousPad (1); }, 3000));
    EXPECT_EQ (pads().mixerInputs(), 0);
    // Unlike a crossfade, a song change leaves the use counted after the pad has left the mixer.
    // It is given back only by the RELEASE_PAD below.
    EXPECT_EQ (pads().usesOf (padA.getFullPathName()), 1);
    send (message ("RELEASE_PAD", { { "file", padA.getFullPathName() } }));
    pumpFor (20);
    EXPECT_EQ (pads().usesOf (padA.getFullPathName()), -1);
}

TEST_F (PadEndToEnd, BothSlotsPlayAtTheirLevelsAndFullResetSilencesAndClearsThem)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    updatePad ("UPDATE_PAD2", padB, -6.0, 0.05);
    ASSERT_TRUE (attached (1, padA));
    ASSERT_TRUE (attached (2, padB));
    auto out = play (0.4);
    EXPECT_NEAR (at (out, 0.3, 440.0), kAmp, 0.04);
    // Both slots share the same outputs and are separated by pitch. -6 dB is a factor of 0.501, so
    // slot 2 should read about 0.25.
    EXPECT_NEAR (at (out, 0.3, 660.0), kAmp * std::pow (10.0, -6.0 / 20.0), 0.03);

    send (message ("FULL_RESET"));
    ASSERT_TRUE (pumpUntil ([&] { return ! pads().hasPad (1) && ! pads().hasPad (2); }));
    out = play (0.3);
    // The window starts at 0.06 s, so the reset must bring both pads to silence within that time.
    EXPECT_LT (at (out, 0.08, 440.0), 0.005);
    EXPECT_LT (at (out, 0.08, 660.0), 0.005);
    ASSERT_TRUE (pumpUntil ([&] { return pads().retiring() == 0; }, 3000));
    EXPECT_EQ (pads().mixerInputs(), 0);

    // The remembered request is gone: the same request plays the pad again.
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    // Would time out if the reset had kept the last request, since repeating a known request does
    // not start a new load.
    ASSERT_TRUE (attached (1, padA));
    out = play (0.3);
    EXPECT_NEAR (at (out, 0.2, 440.0), kAmp, 0.04);
}

TEST_F (PadEndToEnd, SettingsBusLevelAndDisablingReachThePlayingPad)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    ASSERT_TRUE (attached (1, padA));
    play (0.2);

    // Same request with a master volume: only the settings change, over 50 ms.
    updatePad ("UPDATE_PAD", padA, 0.0, 3.0, { { "masterVolume", -6.0 } });
    pumpFor (20);
    auto out = play (0.3);
    // If the 3 s fade of this request applied to the level change, it would still read about 0.49
    // here; about 0.25 shows the short ramp.
    EXPECT_NEAR (at (out, 0.15, 440.0), kAmp * 0.501, 0.03);
    EXPECT_EQ (pads().settings().masterVolume, -6.0f);

    // The "pad" bus level of the mix.
    juce::Array<juce::var> buses;
    // The mix message names the bus "pad", while the router in SetUp calls it "pads".
    buses.add (message ("", { { "groupId", "pad" }, { "volume", -6.0 } }));
    send (message ("BATCH_MIX_STATE", { { "buses", buses } }));
    pumpFor (20);
    out = play (0.3);
    // Master and bus levels multiply: 0.501 * 0.501 = 0.251, or about 0.126 at the output.
    EXPECT_NEAR (at (out, 0.2, 440.0), kAmp * 0.251, 0.02);

    // Disabled: fades out and keeps running; enabled again: back without a reload.
    updatePad ("UPDATE_PAD", padA, 0.0, 0.1, {}, false);
    pumpFor (20);
    out = play (0.3);
    EXPECT_LT (at (out, 0.2, 440.0), 0.005);
    EXPECT_TRUE (pads().hasPad (1));
    updatePad ("UPDATE_PAD", padA, 0.0, 0.1);
    pumpFor (20);
    out = play (0.3);
    // This request carried no masterVolume, yet the level returns to 0.251 of full: a property
    // left out keeps its earlier value.
    EXPECT_NEAR (at (out, 0.2, 440.0), kAmp * 0.251, 0.02);
    // Still a single use, so disabling and enabling did not take the file a second time.
    EXPECT_EQ (pads().usesOf (padA.getFullPathName()), 1);

    // A solo recalculates every gain; the pad keeps its level (solo and mute never touch it).
    send (message ("SET_METRONOME_SOLO", { { "soloed", true } }));
    send (message ("SET_METRONOME_MUTE", { { "muted", true } }));
    pumpFor (20);
    out = play (0.3);
    EXPECT_NEAR (at (out, 0.2, 440.0), kAmp * 0.251, 0.02);
}

TEST_F (PadEndToEnd, ABadPadFileIsReportedOnceAndSkippedUntilPreloaded)
{
    const auto bad = folder.getChildFile ("bad.cxop");
    ASSERT_TRUE (bad.replaceWithText ("CXOP but nothing a pad reader takes"));
    main->getWebBrowser().clearEmittedEvents();
    updatePad ("UPDATE_PAD", bad, 0.0, 0.5);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PAD_LOAD_ERROR").empty(); }));
    const auto e = events ("PAD_LOAD_ERROR").front();
    EXPECT_EQ (e["file"].toString(), bad.getFullPathName());
    EXPECT_EQ (e["reason"].toString(), "No se pudo abrir el archivo del pad");
    EXPECT_EQ (e["code"].toString(), "pad-no-abrio");
    // The path also travels as Base64 of its UTF-8 bytes, and both forms must name the same file.
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, e["fileB64"].toString()));
    EXPECT_EQ (decoded.toUTF8(), bad.getFullPathName());
    // Waited for separately, as the error event alone does not prove that the file has been marked
    // as failed.
    ASSERT_TRUE (pumpUntil ([&] { return pads().isFailed (bad.getFullPathName()); }));
    EXPECT_FALSE (pads().hasPad (1));

    updatePad ("UPDATE_PAD", bad, 0.0, 0.5);
    // Gives a second report time to arrive; the count must stay at 1 because the failed file is
    // skipped.
    pumpFor (300);
    EXPECT_EQ (events ("PAD_LOAD_ERROR").size(), size_t (1));

    send (message ("PRELOAD_PAD", { { "file", bad.getFullPathName() } }));
    // Preloading tries the failed file again, so the same error is reported a second time. Events
    // are not cleared from here on, and the counts add up.
    ASSERT_TRUE (pumpUntil ([&] { return events ("PAD_LOAD_ERROR").size() == 2; }));

    // Another machine's address is refused before any network access.
    send (message ("UPDATE_PAD2", { { "enabled", true }, { "file", "https://example.com/pads/a.cxop" }, { "volume", 0.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("PAD_LOAD_ERROR").size() == 3; }));
    bool blocked = false;
    for (const auto& d : events ("DEBUG_LOG"))
        blocked = blocked || d["message"].toString() == "createReader: BLOCKED remote URL (dato corrupto): https://example.com/pads/a.cxop";
    EXPECT_TRUE (blocked);
}

TEST_F (PadEndToEnd, APadWhoseHeaderLiesAboutItsPacketsIsReportedAndNeverPlayed)
{
    // A real pad with one header field changed: a negative pre-skip, a length near 2^63.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (padA.loadFileAsData (bytes));
    // Each entry is a byte offset and the bytes written there. The rest of the file stays a valid
    // pad, so the refusal can only come from that field.
    const std::vector<std::pair<int, std::vector<uint8_t>>> lies { { 32, { 0xFF, 0xFF, 0xFF, 0xFF } },
                                                                   { 24, { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F } } };
    for (size_t k = 0; k < lies.size(); ++k)
    {
        // A fresh copy each time, so the second case does not carry the first one's change as
        // well.
        auto patched = bytes;
        for (size_t i = 0; i < lies[k].second.size(); ++i)
            static_cast<uint8_t*> (patched.getData())[(size_t) lies[k].first + i] = lies[k].second[i];
        // A name of its own for each case: a file that has failed once is skipped without a new
        // report, and the second wait would time out.
        const auto bad = folder.getChildFile ("lie" + juce::String ((int) k) + ".cxop");
        ASSERT_TRUE (bad.replaceWithData (patched.getData(), patched.getSize()));
        main->getWebBrowser().clearEmittedEvents();
        updatePad ("UPDATE_PAD", bad, 0.0, 0.05);
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("PAD_LOAD_ERROR").empty(); })) << k;
        EXPECT_EQ (events ("PAD_LOAD_ERROR").front()["file"].toString(), bad.getFullPathName());
        EXPECT_EQ (events ("PAD_LOAD_ERROR").front()["code"].toString(), "pad-no-abrio");
        EXPECT_NE (pads().playingPadFile (1), bad.getFullPathName());
    }
    // The slot still takes a good pad afterwards.
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    // A refused file must not leave the slot blocked.
    ASSERT_TRUE (attached (1, padA));
}

// A FLAC pad with a frame of fewer channels than its header is refused like any file that does
// not open, never handed to a reader that would read the channels the frame lacks.
TEST_F (PadEndToEnd, APadWhoseFramesDisagreeWithItsHeaderIsReportedAndNeverPlayed)
{
    const auto bad = folder.getChildFile ("disagree.flac");
    const auto bytes = flacWithAMonoFrame (48 * 1024, 3);
    ASSERT_TRUE (bad.replaceWithData (bytes.getData(), bytes.getSize()));
    main->getWebBrowser().clearEmittedEvents();
    updatePad ("UPDATE_PAD", bad, 0.0, 0.05);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PAD_LOAD_ERROR").empty(); }));
    EXPECT_EQ (events ("PAD_LOAD_ERROR").front()["file"].toString(), bad.getFullPathName());
    EXPECT_EQ (events ("PAD_LOAD_ERROR").front()["code"].toString(), "pad-no-abrio");
    EXPECT_NE (pads().playingPadFile (1), bad.getFullPathName());
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    ASSERT_TRUE (attached (1, padA));
}

TEST_F (PadEndToEnd, AContinuedHandoverInOneSongKeepsTheOldPadUntilItsCrossfadeEnds)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    ASSERT_TRUE (attached (1, padA));
    play (0.2);
    send (message ("SET_CONTINUE_PAD", { { "pad1", true }, { "pad2", true } }));
    updatePad ("UPDATE_PAD", padB, 0.0, 0.5);
    ASSERT_TRUE (attached (1, padB));
    EXPECT_TRUE (pads().hasPreviousPad (1));
    // In a continued handover the old pad is held as the slot's previous pad, not in the retiring
    // list that a plain crossfade uses.
    EXPECT_EQ (pads().retiring(), size_t (0));
    EXPECT_FALSE (pads().continuePadActive (1));
    // Only the slot that received a new pad uses up its flag.
    EXPECT_TRUE (pads().continuePadActive (2));
    const auto out = play (0.8);
    // With a 0.5 s fade the old pad falls over 0.3 s, so it is at half level at 0.15 s; the new
    // one reaches half at 0.25 s.
    EXPECT_NEAR (at (out, 0.15, 440.0), kAmp * (1.0 - 0.15 / 0.3), 0.05);
    EXPECT_LT (at (out, 0.4, 440.0), 0.02);
    EXPECT_NEAR (at (out, 0.25, 660.0), kAmp * 0.5, 0.05);
    // The cleanup after the whole fade takes the old pad out and gives its use back.
    ASSERT_TRUE (pumpUntil ([&] { return ! pads().hasPreviousPad (1); }, 3000));
    EXPECT_EQ (pads().mixerInputs(), 1);
    EXPECT_EQ (pads().usesOf (padA.getFullPathName()), -1);
}

TEST_F (PadEndToEnd, OfTwoQuickRequestsOnlyTheLastAttachesAndTheStaleLoadGivesItsUseBack)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    updatePad ("UPDATE_PAD", padB, 0.0, 0.05);
    ASSERT_TRUE (attached (1, padB));
    // The overtaken load may finish after B has attached, so its use is waited for and not checked
    // at once.
    ASSERT_TRUE (pumpUntil ([&] { return pads().usesOf (padA.getFullPathName()) == -1; }));
    EXPECT_EQ (pads().mixerInputs(), 1);
    const auto out = play (0.3);
    EXPECT_LT (at (out, 0.2, 440.0), 0.005);
    EXPECT_NEAR (at (out, 0.2, 660.0), kAmp, 0.04);
}

TEST_F (PadEndToEnd, TheHealthLineCountsThePadsReadThroughTheirCushionsAndTheReadsThatMissedThem)
{
    updatePad ("UPDATE_PAD", padA, 0.0, 0.05);
    updatePad ("UPDATE_PAD2", padB, -6.0, 0.05);
    ASSERT_TRUE (attached (1, padA));
    ASSERT_TRUE (attached (2, padB));
    play (0.5);
    send (message ("SET_STREAM_HEALTH_ALWAYS", { { "enabled", true } }));
    juce::String line;
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (const auto& e : events ("DEBUG_LOG"))
            if (e["message"].toString().startsWith ("[STREAM-HEALTH] play="))
                line = e["message"].toString();
        return line.isNotEmpty();
    }, 5000));
    send (message ("SET_STREAM_HEALTH_ALWAYS", {}));
    // Both slots stream through a cushion; nothing had to be read from the file directly.
    EXPECT_TRUE (line.contains (" pads=2x colchon(")) << line;
    // The figure is taken from the live counter, so the line has to agree with it whatever its
    // value is.
    EXPECT_TRUE (line.contains ("MB) enLinea=" + juce::String (pads().directReads()) + " vueltas=")) << line;
    EXPECT_TRUE (line.contains (" padUnderruns=+")) << line;
    const auto r = pads().respaldo();
    EXPECT_EQ (r.streams, 2);
    EXPECT_GT (r.memoryBytes, 0);
    // 0.5 s rounds up to 87 blocks, about 0.505 s, and nothing has stepped the device since.
    EXPECT_NEAR (r.positionSeconds, 0.5, 0.1);
}

} // namespace padendtoend
