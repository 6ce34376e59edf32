// The MIDI cue rules one tick at a time: once per pass, jumps with and without a notice, cues in
// force at another appearance, the bytes of each type and the disconnection notices.
#include "engine/midi/MidiCueScheduler.h"

#include <gtest/gtest.h>

namespace
{
// Keeps the raw bytes of every message as ints, so a test can compare a whole message with a
// literal list. The vector is borrowed from the Rig and must outlive the use of this port.
struct Recorder : MidiOutputPort
{
    std::vector<std::vector<int>>* sent;
    explicit Recorder (std::vector<std::vector<int>>* s) : sent (s) {}
    void startBackgroundThread() override {}
    void sendMessageNow (const juce::MidiMessage& m) override
    {
        sent->push_back (std::vector<int> (m.getRawData(), m.getRawData() + m.getRawDataSize()));
    }
};

// A scheduler with one recorded port, one bus and four cues. Its callbacks only count or store
// what they get, so each expectation reads plain members after the dispatch calls return.
struct Rig
{
    juce::CriticalSection lock;
    MidiCueScheduler::Buses buses;
    MidiCueScheduler::Outputs outputs;
    std::vector<std::vector<int>> sent;
    std::vector<juce::var> events;
    std::vector<juce::String> lines;
    int reconciles = 0;
    // Declared last because it is given the members above and its callbacks write into them: they
    // are built before it and destroyed after it.
    MidiCueScheduler midi { lock, buses, outputs, [this] { ++reconciles; }, [this] (const juce::var& e) { events.push_back (e); },
                            [this] (const juce::String& t) { lines.push_back (t); } };

    // The port goes into the map by hand, since the reconcile callback here opens nothing. Cues x
    // and y share the time 1.0 to show that both go out, in list order.
    Rig()
    {
        outputs["p1"] = std::make_unique<Recorder> (&sent);
        midi.setMidiBuses (juce::JSON::parse (R"({"a":{"portId":"p1","channel":1,"enabled":true}})"));
        midi.setMidiMasterEnabled (true);
        midi.setMidiCues (juce::JSON::parse (R"([{"id":"x","time":1.0,"busId":"a","messageType":"PC","value":1},
                                                  {"id":"y","time":1.0,"busId":"a","messageType":"PC","value":2},
                                                  {"id":"z","time":2.0,"busId":"a","messageType":"PC","value":3,"disableOnLoop":true},
                                                  {"id":"w","time":9.0,"busId":"a","messageType":"PC","value":4}])"));
    }

    // Picks out the program changes by length: they are two bytes long, while note and controller
    // messages have three and are left out. What it returns is the program number of each, in
    // sending order.
    std::vector<int> programs() const
    {
        std::vector<int> p;
        for (const auto& m : sent)
            if (m.size() == 2) p.push_back (m[1]);
        return p;
    }
};
}

TEST (MidiCueScheduler, CuesGoOutOncePerPassAndAJumpBackSendsThemAgainButNotTheFirstPassOnes)
{
    Rig r;
    // The ticks step over 1.0: 62 steps give 0.992 and 63 give 1.008. A cue therefore has to be
    // caught by the time passing it, not by an equal time.
    for (double t = 0.0; t <= 2.5; t += 0.016)
        r.midi.dispatchMidiCuesAtTime (t, true, false);
    r.midi.dispatchMidiCuesAtTime (1.0, true, false);   // the same time twice, after a step back
    // The last 1 and 2 come from the step back to 1.0, made without a notice. Cue z at 2.0 still
    // lies ahead of it.
    EXPECT_EQ (r.programs(), (std::vector<int> { 1, 2, 3, 1, 2 }));

    // a jump back with its notice: the cues after the target again, z only on its first pass
    r.sent.clear();
    r.midi.noteJump (0.5);
    for (double t = 0.5; t <= 2.5; t += 0.016)
        r.midi.dispatchMidiCuesAtTime (t, true, false);
    EXPECT_EQ (r.programs(), (std::vector<int> { 1, 2 }));
}

TEST (MidiCueScheduler, AForwardStepWithoutNoticeSkipsTheCuesBetweenAndSaysSo)
{
    Rig r;
    // The first tick sets the position the next one is measured from: 8.9 - 0.5 is the 8.40 s in
    // the log line. Cues x, y and z lie inside that step and are dropped, while the short step to
    // 9.0 sends w.
    r.midi.dispatchMidiCuesAtTime (0.5, true, false);
    r.midi.dispatchMidiCuesAtTime (8.9, true, false);
    r.midi.dispatchMidiCuesAtTime (9.0, true, false);
    EXPECT_EQ (r.programs(), (std::vector<int> { 4 }));
    ASSERT_FALSE (r.lines.empty());
    EXPECT_TRUE (r.lines[0].startsWith ("[MIDI-CUES] paso de 8.40s sin aviso de salto")) << r.lines[0];
}

TEST (MidiCueScheduler, AStoppedSeekSendsTheCueAtTheTargetWhenPlayStartsAndASectionHoldsCuesBack)
{
    Rig r;
    r.midi.dispatchMidiCuesAtTime (0.2, false, false);
    r.midi.noteJump (2.0);
    r.midi.dispatchMidiCuesAtTime (2.0, false, false);
    EXPECT_TRUE (r.sent.empty());
    // The first playing tick comes 16 ms after the target, and the cue exactly at 2.0 must still
    // go out. The stopped tick before it must not use the cue up.
    r.midi.dispatchMidiCuesAtTime (2.016, true, false);
    EXPECT_EQ (r.programs(), (std::vector<int> { 3 }));

    // while a click section runs the cues that pass are not sent, then or later
    Rig s;
    s.midi.dispatchMidiCuesAtTime (0.9, true, false);
    // The third argument says a section is running. This tick passes 1.0 and uses up x and y, so
    // the tick at 1.1 finds nothing left to send.
    s.midi.dispatchMidiCuesAtTime (1.05, true, true);
    s.midi.dispatchMidiCuesAtTime (1.1, true, false);
    EXPECT_TRUE (s.sent.empty());
}

TEST (MidiCueScheduler, CuesOutOfForceAreNotSentAndTheAtJumpListTakesOverAtItsLanding)
{
    Rig r;
    // Two lists: x is out of force now, and y will be out of force after a jump that lands at 0.5.
    // The first pass therefore sends only y, which is program 2.
    r.midi.setMidiCuesQueRigen (juce::JSON::parse (R"({"noRigen":["x"],"alSaltar":{"destinoSec":0.5,"noRigen":["y"]}})"));
    for (double t = 0.0; t <= 1.5; t += 0.016)
        r.midi.dispatchMidiCuesAtTime (t, true, false);
    EXPECT_EQ (r.programs(), (std::vector<int> { 2 }));
    r.sent.clear();
    // The landing at 0.53 is 0.03 s off the stated 0.5 and still counts as that jump. From here x
    // is in force and y is not, so the second pass gives program 1.
    r.midi.aplicarSaltoAOtraAparicion (0.53);
    r.midi.noteJump (0.53);
    for (double t = 0.53; t <= 1.5; t += 0.016)
        r.midi.dispatchMidiCuesAtTime (t, true, false);
    EXPECT_EQ (r.programs(), (std::vector<int> { 1 }));
}

TEST (MidiCueScheduler, EachTypeMakesItsBytesOnTheBusChannel)
{
    struct Row { const char* type; int channel, value, velocity; std::vector<int> bytes; };
    // Channels are limited to 1 to 16, so 0 gives 0x80 and 17 gives 0xBF. Note and program numbers
    // keep their low seven bits: 188 becomes 60 and 129 becomes 1. A note's velocity is limited
    // instead, 200 to 127, while a controller's value is masked, 300 to 44. Type names are case
    // sensitive, so "cc" makes no message.
    const Row rows[] = {
        { "NOTE_ON", 2, 60, 200, { 0x91, 60, 127 } },
        { "NOTE_OFF", 0, 188, 10, { 0x80, 60, 10 } },
        { "CC", 17, 7, 300, { 0xBF, 7, 300 & 0x7F } },
        { "PC", 3, 129, 0, { 0xC2, 1 } },
        { "cc", 1, 1, 1, {} },
    };
    for (const auto& row : rows)
    {
        const auto m = MidiCueScheduler::buildMessage (row.type, row.channel, row.value, row.velocity);
        std::vector<int> bytes;
        if (m.has_value())
            bytes.assign (m->getRawData(), m->getRawData() + m->getRawDataSize());
        EXPECT_EQ (bytes, row.bytes) << row.type;
    }
}

TEST (MidiCueScheduler, AMissingPortIsReportedOnceEveryTwoSecondsAndBusesAreOnlyAddedOrOverwritten)
{
    Rig r;
    r.midi.setMidiBuses (juce::JSON::parse (R"({"gone":{"portId":"p9","enabled":true},"none":{"portId":"","enabled":true}})"));
    // Two sends in a row to the same bus give one event, and "none" still reports at once because
    // the wait is kept for each bus.
    r.midi.sendImmediateMidiCue ("gone", "PC", 1, 0);
    r.midi.sendImmediateMidiCue ("gone", "PC", 1, 0);
    r.midi.sendImmediateMidiCue ("none", "PC", 1, 0);
    ASSERT_EQ (r.events.size(), size_t (2));
    EXPECT_EQ (r.events[0]["reason"].toString(), "disconnected");
    EXPECT_EQ (r.events[1]["reason"].toString(), "unassigned");
    EXPECT_EQ (r.buses.count ("a"), size_t (1));   // not mentioned, still there
    r.midi.setMidiBuses (juce::JSON::parse (R"({})"));
    r.midi.sendImmediateMidiCue ("gone", "PC", 1, 0);
    EXPECT_EQ (r.events.size(), size_t (3));       // the throttle was cleared
    // One call from the Rig's constructor and two from this test: every change of buses
    // reconciles, even an empty one, and the sends do not.
    EXPECT_EQ (r.reconciles, 3);
}

TEST (MidiCueScheduler, TheMasterSwitchSendsAllNotesOffOnlyFromTheMachineThatPlays)
{
    for (const bool standby : { false, true })
    {
        Rig r;
        r.midi.setSilenced (standby);
        r.midi.setMidiMasterEnabled (false);
        r.midi.setMidiMasterEnabled (false);   // again when already off
        // controller 123 on channels 1 to 16, twice, from the one that plays; nothing from a standby
        EXPECT_EQ (r.sent.size(), standby ? size_t (0) : size_t (32)) << "standby " << standby;
        if (! standby)
        {
            // In the MIDI standard controller 123 with value 0 is All Notes Off, and status 0xB0
            // is channel 1, where the sweep begins.
            EXPECT_EQ (r.sent.front(), (std::vector<int> { 0xB0, 123, 0 }));
        }
    }
}
