// The song-to-song overlap on its own: when the scheduled change fires, what a change that cannot
// activate B undoes, B's start on the count's hand-off, and what a stop or a pause leaves.
#include "../click/ClickRig.h"
#include "../click/CountRig.h"
#include "../output/TestSources.h"
#include "engine/click/CueAudioSource.h"
#include "engine/nextsong/Overlap.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MusicTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace overlap
{

namespace
{
struct OverlapRig
{
    double rate;
    FunctionSource song { [] (juce::int64) { return 1.0f; } };
    CosineSmoothedGainAudioSource fader { &song };
    MusicTransport transport;
    ClickRig clickRig;
    CueAudioSource guide;
    CountRig countRig;
    RouterEngineFlags flags;
    std::atomic<double> songRate, deviceRate;
    std::atomic<int> transportState { 0 };
    std::atomic<bool> followersAudible { false }, countSounding { false }, standalone { false };
    bool followersRunning = false;
    corvantix::diag::ColaDeEventos<corvantix::diag::EventoDeDiag, 128> audioDiag;
    std::shared_ptr<std::atomic<bool>> present = std::make_shared<std::atomic<bool>> (true);
    std::map<juce::String, std::unique_ptr<GroupBus>> buses;
    corvantix::loading::MezcladorDePistas::TrackMap tracks;
    bool activates = true;
    int activationMs = 0;   // how long B's activation takes
    std::vector<std::pair<juce::String, double>> activations;
    std::vector<juce::String> lines;
    std::unique_ptr<Overlap> overlap;

    explicit OverlapRig (double r) : rate (r), clickRig (r), countRig (r), songRate (r), deviceRate (48000)
    {
        transport.setSource (&song);
        overlap = std::make_unique<Overlap> (Overlap::Needs {
            flags, transport, clickRig.click, guide, countRig.count, fader, songRate, deviceRate,
            transportState, followersAudible, countSounding, standalone, followersRunning, audioDiag, present,
            buses, tracks,
            [] { return juce::String ("songA"); },
            [] { return std::shared_ptr<corvantix::loading::PreloadedSession>(); },
            // the ahead-of-time opening is posted to the message loop, which these tests never run
            []() -> corvantix::loading::SongLoader& { std::abort(); },
            [this] (const juce::String& id, double start)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (activationMs));
                activations.emplace_back (id, start);
                return activates;
            },
            [] (int, int) {},
            [] { return std::pair<int, int> { 4, 4 }; },
            [] { return 120.0; },
            [] (const juce::var&) {},
            [this] (const juce::String& s) { lines.push_back (s); },
            {}, {}, {} });   // no end hold: the change takes the activation's road
    }

    ~OverlapRig() { present->store (false); }

    /** A playing at songSeconds of its own time line. */
    void playAt (double songSeconds)
    {
        transport.setNextReadPosition ((juce::int64) std::llround (songSeconds * rate));
        transport.start();
    }

    bool logged (const juce::String& part) const
    {
        return std::any_of (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.contains (part); });
    }
};
} // namespace

TEST (Overlap, TheChangeFiresOnlyOnceANearsItsEndAndActivatesBAtItsStart)
{
    struct Case { double rate, positionSec; bool count, fires; };
    // the end is at 10 s of A, on the song's own rate; with a count to hand over the change fires
    // 0.4 s before it, without one at A's end
    const Case cases[] = { { 44100, 9.5, true, false }, { 44100, 9.65, true, true }, { 48000, 9.59, true, false }, { 96000, 9.61, true, true },
                           { 44100, 9.65, false, false }, { 48000, 9.999, false, false }, { 48000, 10.0, false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz at " + juce::String (c.positionSec) + (c.count ? " counted" : ""));
        OverlapRig rig (c.rate);
        rig.overlap->scheduleOverlapTransition ("songB", 2.5, 10.0, false, 5.0, false);
        rig.playAt (c.positionSec);
        rig.countSounding = c.count;   // B waits for the count's hand-off
        rig.overlap->tick();
        ASSERT_EQ (rig.activations.size(), c.fires ? 1u : 0u);
        EXPECT_EQ (rig.overlap->isTransitionInProgress(), c.fires);
        if (! c.fires)
            continue;
        EXPECT_EQ (rig.activations[0].first, "songB");
        EXPECT_EQ (rig.activations[0].second, 2.5);
        EXPECT_TRUE (rig.overlap->getScheduledTransitionSongId().isEmpty());
        EXPECT_EQ (rig.flags.nextSongArmed.load(), c.count) << "without a count B starts at once";
    }
}

TEST (Overlap, AChangeThatCannotActivateBCancelsTheCountAndStartsNothing)
{
    OverlapRig rig (48000);
    rig.activates = false;
    rig.overlap->scheduleOverlapTransition ("songB", 0.0, 5.0, false, 5.0, false);
    rig.playAt (4.9);
    rig.countSounding = true;
    rig.standalone = true;
    rig.flags.overlayStartsNextSong = true;
    rig.overlap->tick();
    EXPECT_EQ (rig.activations.size(), 1u);
    EXPECT_FALSE (rig.overlap->isTransitionInProgress());
    EXPECT_FALSE (rig.countSounding.load());
    EXPECT_FALSE (rig.standalone.load());
    EXPECT_FALSE (rig.flags.overlayStartsNextSong.load());
    EXPECT_FALSE (rig.flags.nextSongArmed.load());
    EXPECT_TRUE (rig.logged ("[TRANSITION] GUARD Phase 1 ABORT"));
}

TEST (Overlap, BStartsOnTheHandOffAndTheNextTickCleansUp)
{
    OverlapRig rig (44100);
    rig.overlap->scheduleOverlapTransition ("songB", 0.0, 5.0, false, 5.0, false);
    rig.playAt (4.8);
    rig.countSounding = true;
    rig.overlap->tick();
    ASSERT_TRUE (rig.overlap->isTransitionInProgress());

    // the router's hand-off: B starts on the audio thread and says so through the flag
    rig.transport.stop();
    rig.flags.nextSongArmed = false;
    rig.overlap->onOverlapAutoStart();
    rig.flags.overlapStarted = true;
    EXPECT_TRUE (rig.transport.isPlaying());
    EXPECT_EQ (rig.transportState.load(), 2);
    EXPECT_TRUE (rig.followersAudible.load());
    std::vector<juce::String> audioLines;
    rig.audioDiag.drenar ([&] (const corvantix::diag::EventoDeDiag& e) { audioLines.push_back (e.line()); });
    EXPECT_EQ (audioLines, std::vector<juce::String> { "AudioEngine: Overlap auto-start fired from audio thread (sample-accurate, metronome synced)" });

    rig.overlap->tick();
    EXPECT_FALSE (rig.overlap->isTransitionInProgress());
    EXPECT_FALSE (rig.countSounding.load());
    EXPECT_FALSE (rig.flags.overlapStarted.load());
    EXPECT_TRUE (rig.logged ("[TRANSITION] overlap auto-start DONE -> Song B transport running"));
}

TEST (Overlap, ASlowActivationIsLateOnlyWhenTheCountEndedBeforeItAndTheTickStartsB)
{
    OverlapRig rig (48000);
    rig.overlap->scheduleOverlapTransition ("songB", 0.0, 5.0, false, 5.0, false);
    rig.playAt (4.9);   // A's end is due 100 ms from now
    rig.countSounding = true;
    rig.activationMs = 150;
    rig.overlap->tick();
    ASSERT_TRUE (rig.flags.nextSongArmed.load());
    EXPECT_FALSE (rig.logged ("TRANSICION_TARDE")) << "a count still sounding starts B on its sample";

    // The count was over before B was armed: no hand-off comes, and the tick that starts B comes
    // at least 150 ms after A's end.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    rig.overlap->tick();
    EXPECT_FALSE (rig.flags.nextSongArmed.load());
    EXPECT_TRUE (rig.logged ("B arranca desde el tick"));
    const juce::String mark = "[TRANSITION] TRANSICION_TARDE | song=songB | ms=";
    const auto line = std::find_if (rig.lines.begin(), rig.lines.end(), [&] (const juce::String& l) { return l.startsWith (mark); });
    ASSERT_NE (line, rig.lines.end()) << "a late start is said";
    EXPECT_GE (line->fromFirstOccurrenceOf (mark, false, false).getIntValue(), 140);
}

TEST (Overlap, APauseAbandonsTheChangeAndAStopOutsideOneLeavesNoStartOfBArmed)
{
    OverlapRig rig (48000);
    rig.overlap->scheduleOverlapTransition ("songB", 0.0, 5.0, false, 5.0, false);
    rig.flags.overlayStartsNextSong = true;
    rig.overlap->onPause();
    EXPECT_TRUE (rig.overlap->getScheduledTransitionSongId().isEmpty());
    EXPECT_FALSE (rig.flags.overlayStartsNextSong.load());

    rig.flags.nextSongArmed = true;
    rig.overlap->onStop();
    EXPECT_FALSE (rig.flags.nextSongArmed.load());

    // a stop inside a change is the change's own
    rig.overlap->scheduleOverlapTransition ("songB", 0.0, 5.0, false, 5.0, false);
    rig.playAt (4.9);
    rig.countSounding = true;
    rig.overlap->tick();
    ASSERT_TRUE (rig.flags.nextSongArmed.load());
    rig.overlap->onStop();
    EXPECT_TRUE (rig.flags.nextSongArmed.load());
}

} // namespace overlap
