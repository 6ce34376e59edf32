// The click section on its own: the guide's indications and exit warning at their samples, the
// loop release with its warning bar, and starts racing a running audio step.
#include "ClickRig.h"
#include "engine/click/ClickSectionRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
// Records the indications, names, counts and clears it is asked for as text, in order, so a test
// can compare a whole sequence at once. Prepared names are kept apart and do not add to the size
// of calls.
struct FakeGuide : ClickSectionGuide
{
    std::vector<juce::String> calls;
    bool triggerIndicationImmediate (const juce::String& id, const juce::String& marker) noexcept override
    {
        calls.push_back ("ind:" + id + (marker.isNotEmpty() ? "/" + marker : juce::String()));
        return true;
    }
    bool triggerCueByName (const juce::String& name) noexcept override { calls.push_back ("name:" + name); return true; }
    void scheduleClickBarCount (int n, int d, double beat, bool count, const corvantix::state::FormaDeClick*, int offset) noexcept override
    {
        calls.push_back ("count:" + juce::String (n) + "/" + juce::String (d) + "@" + juce::String (beat, 3) + (count ? " Y" : " N") + " +"
                         + juce::String (offset));
    }
    void clearClickCountVoices() override { calls.push_back ("clear"); }
    void prepareSectionNames (const juce::StringArray& names) override { prepared = names; }
    // Behaves like a guide in use elsewhere: while busy, no hold is given. Each success adds one
    // and each release takes one off, so holds must be 0 once the runner has returned them all.
    bool tryHold() noexcept override { if (busy) return false; ++holds; return true; }
    void release() noexcept override { --holds; }
    juce::StringArray prepared;
    bool busy = false;
    int holds = 0;
};

// Automation that is on, with no solo and no overrides, so what a section does comes from its own
// cues. It keeps what the runner reports for the test to count.
struct FakeAutomation : ClickSectionAutomation
{
    bool coreAutomationOn() const override { return true; }
    bool clickSoloed() const override { return false; }
    std::vector<corvantix::automation::Override> overrides() const override { return {}; }
    void sectionStarted (const Start& s) override { started.push_back (s); }
    void sectionTick (double seconds, juce::int64) override { ticks.push_back (seconds); }
    void sectionEnded() override { ++ended; }
    bool restoreGains() noexcept override { ++restores; return true; }
    std::vector<Start> started;
    std::vector<double> ticks;
    int ended = 0;
    std::atomic<int> restores { 0 };
};

struct Rig
{
    ClickRig click;
    FakeGuide guide;
    std::vector<juce::var> events;
    std::vector<juce::String> lines;
    std::vector<EventoDeDiag> diags;
    std::atomic<int> boxRestores { 0 };
    std::vector<bool> boxClosed;
    // Declared last: links() hands out the addresses of the click and boxRestores, and callbacks
    // into the vectors above, which have to exist before the runner and outlive it.
    ClickSectionRunner runner { links() };

    Rig()
    {
        runner.setGuide (&guide);
        // Ties the section to the audio: the click calls this hook with its block length, so
        // rendering is what moves the runner forward.
        click.click.blockHook = [this] (int n) { runner.advance (n); };
    }

    ClickSectionRunner::Links links()
    {
        ClickSectionRunner::Links l;
        l.click = &click.click;
        l.emit = [this] (const juce::var& e) { events.push_back (e); };
        l.log = [this] (const juce::String& t) { lines.push_back (t); };
        l.diag = [this] (const EventoDeDiag& e) { diags.push_back (e); };
        l.boxRestoreCounter = &boxRestores;
        l.clearBoxAutomation = [this] (bool ran) { boxClosed.push_back (ran); };
        return l;
    }

    std::vector<juce::String> actions() const
    {
        std::vector<juce::String> a;
        for (const auto& e : events)
            a.push_back (e["action"].toString());
        return a;
    }
};

ClickSectionStart section (const char* json) { return ClickSectionStart::fromMessage (juce::JSON::parse (juce::String (json))); }
}

// Indications fire by offset, not in message order: b is listed first yet follows a. The offset of
// late becomes about 1,088,000 samples at 48 kHz, past the section's end, so it does not fire.
TEST (ClickSectionRunner, AFixedSectionFiresItsIndicationsAndWarnsAtItsLastBar)
{
    Rig r;
    // two bars of 4/4 at 120 bpm at 48 kHz: 192,000 samples, the last bar from 96,000
    ASSERT_TRUE (r.runner.start (section (R"({"entryId":"e","bpm":120,"numerator":4,"denominator":4,"bars":2,"warningIndicationId":"next",
        "warningSectionName":"Coro","warningCount":true,"indications":[{"offsetSamples":44100,"indicationId":"b","markerId":"m"},
        {"offsetSamples":0,"indicationId":"a"},{"offsetSamples":999999,"indicationId":"late"}]})")));
    r.click.render (96000 - 480, 480);
    EXPECT_EQ (r.guide.calls, (std::vector<juce::String> { "ind:a", "ind:b/m" }));   // 44,100 at 44.1 kHz is 48,000 here
    // Goes from 95,520 to 96,480 and so crosses the start of the last bar, where the warning is
    // due.
    r.click.render (960, 480);
    EXPECT_EQ (r.guide.calls.size(), size_t (4));
    EXPECT_EQ (r.guide.calls[2], "ind:next");
    EXPECT_EQ (r.guide.calls[3], "count:4/4@0.500 Y +4");
    ASSERT_EQ (r.diags.size(), size_t (1));
    EXPECT_EQ (r.diags[0].integer[0], 2 + 4);   // fired, counted
    r.click.render (96000, 480);
    r.runner.pollAfterMidi();
    EXPECT_EQ (r.actions(), (std::vector<juce::String> { "CLICK_SECTION_STARTED", "CLICK_SECTION_COMPLETE" }));
    EXPECT_FALSE (r.runner.isActive());
}

// A busy guide makes a cue late, not lost: the runner keeps what it could not hand over and tries
// again on the next block. The warning's section names are prepared at the start, before any audio
// runs.
TEST (ClickSectionRunner, ABusyGuideGetsTheIndicationsAndTheWarningOneBlockLaterNotNever)
{
    Rig r;
    ASSERT_TRUE (r.runner.start (section (R"({"entryId":"e","bpm":120,"numerator":4,"denominator":4,"bars":2,"warningIndicationId":"next",
        "warningSectionName":"Coro","warningSelfSectionName":"Verso","indications":[{"offsetSamples":0,"indicationId":"a"},
        {"offsetSamples":441,"indicationId":"b"}]})")));
    EXPECT_EQ (r.guide.prepared, (juce::StringArray { "Coro", "Verso" }));
    r.guide.busy = true;
    r.click.render (480, 480);
    r.guide.busy = false;
    r.click.render (480, 480);                        // both cues of the busy block, though "a" lies behind
    EXPECT_EQ (r.guide.calls, (std::vector<juce::String> { "ind:a", "ind:b" }));
    r.click.render (96000 - 1440, 480);
    r.guide.busy = true;
    r.click.render (960, 480);                        // crosses the last bar with the guide busy
    EXPECT_EQ (r.guide.calls.size(), size_t (2));
    EXPECT_TRUE (r.diags.empty());
    r.guide.busy = false;
    r.click.render (480, 480);
    EXPECT_EQ (r.guide.calls.size(), size_t (4));
    EXPECT_EQ (r.guide.calls[2], "ind:next");
    EXPECT_EQ (r.diags.size(), size_t (1));
    r.click.render (480, 480);
    EXPECT_EQ (r.guide.calls.size(), size_t (4));     // given once
    EXPECT_EQ (r.guide.holds, 0);                     // every hold released
}

// The first bar lasts 96,000 samples, and the next section, a bar speeding up from 120 to 240 bpm,
// takes over inside the same render without a second start. From the boundary on, each beat's time
// comes from segundosHastaElGolpe, so the gaps shrink.
TEST (ClickSectionRunner, AFollowingSectionWithARampIsAdoptedInPlaceAndClicksTheRampFromTheBoundary)
{
    Rig r;
    ASSERT_TRUE (r.runner.start (section (R"({"entryId":"e","bpm":120,"numerator":4,"denominator":4,"bars":1})")));
    r.runner.setNextIsClick ("e", true, 120, 4, 4, 1, false, 120, 240);
    const auto h = ClickRig::hits (r.click.render (96000 + 80000, 480));
    corvantix::state::FormaDeClick ramp;
    ramp.bpm = 120; ramp.numerador = 4; ramp.denominador = 4; ramp.compases = 1;
    ramp.conRampa = true; ramp.rampaDesdeBpm = 120; ramp.rampaHastaBpm = 240;
    std::vector<juce::int64> want { 0, 24000, 48000, 72000 };
    for (int beat = 0; beat < 4; ++beat)   // the ramp's bar, beat by beat
        want.push_back (96000 + (juce::int64) std::floor (corvantix::state::segundosHastaElGolpe (ramp, (double) beat) * 48000 + 1e-6));
    std::vector<juce::int64> at;
    // Drops hits after the last expected beat, since the render may run on past the ramp's bar.
    for (const auto& hit : h)
        if (hit.at < want.back() + 1)
            at.push_back (hit.at);
    EXPECT_EQ (at, want);   // not the steady 24,000 apart of the outgoing tempo
    r.runner.pollAfterMidi();
    EXPECT_TRUE (r.lines.back().contains ("grilla RE-SEMBRADA")) << r.lines.back();
}

// Cue offsets turn into seconds from the section's start: one beat is 0.5 s, one bar 2.0 s. A cue
// with no actions, or one placed past the two bars, is left out, so two of the four remain.
TEST (ClickSectionRunner, AutomationCuesMuteTheBoxBetweenTheirPointsRestoreAtTheWindowEndAndReachTheEnginesAutomation)
{
    Rig r;
    FakeAutomation automation;
    r.runner.setAutomation (&automation);
    // two bars of 4/4 at 120 bpm at 48 kHz: the click muted from beat 1 to the second bar
    ASSERT_TRUE (r.runner.start (section (R"({"entryId":"auto","bpm":120,"numerator":4,"denominator":4,"bars":2,"automationCues":[
        {"id":"on","transitionBeats":2,"actions":[{"targetId":"click","control":"mute","value":true}],"offsetBeats":1},
        {"id":"off","actions":[{"targetId":"click","control":"mute","value":false},{"targetId":"t1","control":"volume","value":-6}],"offsetBars":1},
        {"id":"nothing","actions":[],"offsetBars":1},
        {"id":"outside","actions":[{"targetId":"click","control":"mute","value":true}],"offsetBars":5}]})")));
    ASSERT_EQ (automation.started.size(), size_t (1));
    const auto& s = automation.started[0];
    ASSERT_EQ (s.cues.size(), size_t (2));
    EXPECT_EQ (s.cues[0].id, "on");
    EXPECT_DOUBLE_EQ (s.cues[0].time, 0.5);
    EXPECT_DOUBLE_EQ (s.cues[0].transitionBeats, 2.0);
    EXPECT_EQ (s.cues[1].id, "off");
    EXPECT_DOUBLE_EQ (s.cues[1].time, 2.0);
    ASSERT_EQ (s.cues[1].actions.size(), size_t (2));
    EXPECT_EQ (std::get<double> (s.cues[1].actions[1].value), -6.0);
    EXPECT_EQ (s.iterationSamples, 192000);
    EXPECT_FALSE (s.replacing);

    std::vector<juce::int64> at;
    for (const auto& hit : ClickRig::hits (r.click.render (192000, 480)))
        at.push_back (hit.at);
    // The mute covers 24,000 up to but not including 96,000: the beats at 24,000, 48,000 and
    // 72,000 are silent, and the one on the window's end sounds.
    EXPECT_EQ (at, (std::vector<juce::int64> { 0, 96000, 120000, 144000, 168000 }));   // 24,000 to 96,000 silent
    EXPECT_EQ (r.boxRestores.load(), 1);   // the window's end gave the gains back once
    r.runner.automationTick();
    EXPECT_EQ (automation.ticks.size(), size_t (1));
    r.runner.pollAfterMidi();
    EXPECT_EQ (automation.ended, 1);
    EXPECT_EQ (r.boxClosed, (std::vector<bool> { true }));
}

// bars is 9, yet the loop turns at 192,000 samples, two bars, with the last from 96,000. Releasing
// it does not stop it at once: the mode goes to exitPending, to exitWarning at the last bar, and
// at the end either back to exitPending for a repeat or out.
TEST (ClickSectionRunner, AReleasedLoopWarnsWithItsSelfStringsWhileARepeatIsLeftThenLeaves)
{
    Rig r;
    ASSERT_TRUE (r.runner.start (section (R"({"entryId":"l","mode":"loop","bpm":120,"numerator":4,"denominator":4,"bars":9,
        "warningIndicationId":"out","warningSelfIndicationId":"again","warningSelfSectionName":"Verso"})")));
    r.runner.setRepeat ("l", true);
    // Names a section that is not active, so it is only logged and the repeat set above stays.
    r.runner.setRepeat ("other", false);
    EXPECT_EQ (r.lines.back(), juce::String::fromUTF8 ("[CLICK-SECTION] SET_REPEAT skipped \xe2\x80\x94 active=l requested=other"));
    r.click.render (48000, 480);
    r.runner.deactivateLoop();
    EXPECT_EQ (r.runner.mode(), ClickSectionRunner::exitPending);
    r.click.render (96000, 480);                      // crosses the last bar: the warning for the repeat
    EXPECT_EQ (r.runner.mode(), ClickSectionRunner::exitWarning);
    r.click.render (48000, 480);                      // the end: a repeat, back to exit pending
    r.runner.pollAfterMidi();
    EXPECT_EQ (r.runner.mode(), ClickSectionRunner::exitPending);
    // The one repeat is used up, so this pass warns with the plain string, out, and then leaves.
    r.click.render (192000, 480);                     // the warning for leaving, then the exit
    r.runner.pollAfterMidi();
    EXPECT_EQ (r.guide.calls, (std::vector<juce::String> { "ind:again", "count:4/4@0.500 N +0", "ind:out", "count:4/4@0.500 N +0" }));
    EXPECT_EQ (r.actions(), (std::vector<juce::String> { "CLICK_SECTION_STARTED", "CLICK_SECTION_WARNING_START", "CLICK_SECTION_REPEAT_FIRED",
                                                         "CLICK_SECTION_WARNING_START", "CLICK_SECTION_COMPLETE" }));
}

// The audio thread keeps calling the hook while this thread starts, retargets, cancels and polls.
// A section is one beat at 480 bpm, 6,000 samples or about 94 blocks, so a start can meet the
// previous section at different stages. The interleaving varies from run to run, so no counts or
// order are checked, only that both threads finish and the runner ends inactive.
TEST (ClickSectionRunner, StartsAndCancelsRacingTheAudioStepNeverChangeWhatItReads)
{
    Rig r;
    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 64);
        while (! done.load())
            r.click.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&b, 0, 64));
    });
    for (int i = 0; i < 300; ++i)
    {
        r.runner.start (section (R"({"entryId":"s","bpm":480,"numerator":1,"denominator":4,"bars":1,"warningIndicationId":"w",
            "indications":[{"offsetSamples":0,"indicationId":"a"},{"offsetSamples":100,"indicationId":"b"},{"offsetSamples":200,"indicationId":"c"}]})"));
        r.runner.setNextSeekTarget ("s", -1, "w2", "Puente", false);
        // Every third round cancels what it just started; the others leave the section to the
        // audio thread and the next start.
        if (i % 3 == 0)
            r.runner.cancel();
        r.runner.pollBeforeMidi();
        r.runner.pollAfterMidi();
    }
    done = true;
    // Joined before the last cancel, so from here one thread alone touches the runner, and before
    // r goes out of scope, since the thread holds it by reference.
    audio.join();
    r.runner.cancel();
    EXPECT_FALSE (r.runner.isActive());
}
