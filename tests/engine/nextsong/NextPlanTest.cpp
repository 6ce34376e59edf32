// The next-song plan as a part on its own: handed fake needs, it fires on the song's end or on
// the click section that ends it, and advances only onto the parked song.
#include "engine/nextsong/NextPlan.h"

#include <gtest/gtest.h>

using corvantix::nextsong::NextPlan;

namespace
{
// Stands in for the player around a NextPlan: the fields before the plan are the answers it gets
// or the record of what it asked for. Tests set the answers, call checkNextPlan as the tick would,
// and read the records.
struct PlanRig
{
    std::shared_ptr<corvantix::loading::PreloadedSession> parked;
    bool playing = true, clickSection = false;
    juce::String active = "songA";
    int stops = 0, padFades = 0;
    std::vector<double> seeks;
    std::vector<juce::var> activations, events;
    // The output's hold to the song's end (unavailable: the plan fires on the tick at the end).
    bool holdAvailable = false, held = false;
    std::vector<double> holdAsks;
    std::vector<bool> giveUps;   // each withdrawal, with whether the song goes on from where it is heard
    juce::int64 outputSamples = 0;

    // The needs are matched by position, so their order must follow NextPlan::Needs. The lambdas
    // hold this, so a rig must stay where it was built. The plan is declared last and therefore
    // destroyed before the fields they use.
    NextPlan plan { NextPlan::Needs {
        [this] { return std::shared_ptr<const corvantix::loading::PreloadedSession> (parked); },
        [this] { return playing; },
        [this] { return active; },
        [] { return false; }, [] { return false; }, [] { return false; },
        [this] { return clickSection; },
        [] { return false; },
        [this] { ++stops; },
        [this] (double seconds, bool) { seeks.push_back (seconds); },
        [this] { ++padFades; },
        [this] (const juce::var& a) { activations.push_back (a); },
        [] (const juce::String&) {},
        [this] (const juce::var& m) { events.push_back (m); },
        [this] (double endSec)
        {
            // An ask is recorded only when the hold can be granted; a refused one leaves no trace
            // and the plan falls back to the tick.
            if (holdAvailable)
                holdAsks.push_back (endSec);
            return holdAvailable;
        },
        [this] { return held; },
        [this] (bool putBack) { giveUps.push_back (putBack); },
        [this] { return outputSamples; },
        [] { return 48000.0; } } };

    // Only the id is filled in, enough to tell the right parked song from a wrong one.
    void park (const juce::String& songId)
    {
        parked = std::make_shared<corvantix::loading::PreloadedSession>();
        parked->songId = songId;
    }

    // Every plan is for songA, the rig's active song, and ends at 10 seconds; tests choose their
    // tick positions around that. A non-empty finPorClic names the click section that ends the
    // song instead.
    static juce::var planOf (const juce::String& kind, const juce::String& next, bool continuePad = false, const juce::String& finPorClic = {})
    {
        auto* activate = new juce::DynamicObject();
        activate->setProperty ("songId", next);
        auto* o = new juce::DynamicObject();
        o->setProperty ("kind", kind);
        o->setProperty ("forSongId", "songA");
        o->setProperty ("nextSongId", next);
        o->setProperty ("endSec", 10.0);
        o->setProperty ("continuePad", continuePad);
        o->setProperty ("activate", juce::var (activate));
        if (finPorClic.isNotEmpty())
            o->setProperty ("finPorClic", finPorClic);
        return juce::var (o);
    }

    juce::String lastResult() const { return events.empty() ? juce::String() : events.back()["result"].toString(); }
};
} // namespace

// A matching parked song is activated. Without one, AUTO and AUTOLINK stop the player and report
// the failed preload, with no activation and no rewind. The pad fades only in the advance that
// does not continue it.
TEST (NextPlanPart, FiresAtItsEndOntoTheParkedSongOrStopsCleanly)
{
    struct Case { const char* kind; const char* parked; bool continuePad; const char* result; int stops, padFades, activations; };
    const Case cases[] = {
        { "STOP", "", false, "stopped", 1, 0, 0 },
        { "AUTO", "songB", false, "advanced-paused", 0, 1, 1 },
        { "AUTOLINK", "songB", true, "advanced-playing", 0, 0, 1 },
        { "AUTO", "", false, "failed-preload", 1, 0, 0 },
        { "AUTOLINK", "songC", false, "failed-preload", 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.kind) + " parked=" + c.parked);
        PlanRig rig;
        // An empty name leaves the parked pointer null, the case of nothing preloaded; songC is a
        // preload of the wrong song.
        if (juce::String (c.parked).isNotEmpty())
            rig.park (c.parked);
        rig.plan.setNextPlan (PlanRig::planOf (c.kind, "songB", c.continuePad));

        EXPECT_FALSE (rig.plan.checkNextPlan (9.5, false));
        EXPECT_DOUBLE_EQ (rig.plan.secondsToNextSong(), 0.5) << "the preloader hears how soon the next song is due";
        EXPECT_TRUE (rig.plan.checkNextPlan (10.0, false));
        EXPECT_FALSE (rig.plan.checkNextPlan (10.1, false)) << "a plan fires once";

        EXPECT_EQ (rig.lastResult(), c.result);
        EXPECT_EQ (rig.stops, c.stops);
        EXPECT_EQ (rig.padFades, c.padFades);
        // Stops the test here on a wrong count, since front() on an empty vector is undefined.
        ASSERT_EQ ((int) rig.activations.size(), c.activations);
        if (c.activations > 0)
        {
            EXPECT_EQ (rig.activations.front()["songId"].toString(), "songB");
        }
        EXPECT_EQ (rig.seeks, juce::String (c.kind) == "STOP" ? std::vector<double> { 0.0 } : std::vector<double>()) << "STOP rewinds the song";

        // The outcome stays readable in the snapshot after the plan has fired, with the position
        // of the tick that fired it.
        juce::DynamicObject snapshot;
        rig.plan.addToSnapshot (snapshot);
        EXPECT_EQ (snapshot.getProperty ("lastAdvanceResult").toString(), c.result);
        EXPECT_DOUBLE_EQ ((double) snapshot.getProperty ("lastAdvanceAtSec"), 10.0);
    }
}

TEST (NextPlanPart, ADisarmedPlanOrAPlanForAnotherSongNeverFires)
{
    PlanRig rig;
    rig.park ("songB");
    rig.plan.setNextPlan (PlanRig::planOf ("AUTO", "songB"));
    // NONE replaces the armed AUTO plan, so even a tick well past the end finds nothing to do, and
    // the time to the next song reads -1.
    rig.plan.setNextPlan (PlanRig::planOf ("NONE", "songB"));
    EXPECT_FALSE (rig.plan.checkNextPlan (20.0, true));
    EXPECT_DOUBLE_EQ (rig.plan.secondsToNextSong(), -1.0);

    auto other = PlanRig::planOf ("AUTO", "songB");
    // The var shares its object, so this changes the plan itself. It now names a song that is not
    // the active one.
    other.getDynamicObject()->setProperty ("forSongId", "songZ");
    rig.plan.setNextPlan (other);
    EXPECT_FALSE (rig.plan.checkNextPlan (20.0, true));
    EXPECT_TRUE (rig.events.empty());
}

// With finPorClic set, the completion of that section triggers the advance, not the position: the
// rig is at 12 s, past endSec, and still waits, while the runner fires at 3 s.
TEST (NextPlanPart, ASongEndedByAClickSectionAdvancesOnlyWhenNothingMovedItOn)
{
    // A seekTarget of -1 means the section ends without a jump; 42.0 is a jump that keeps the song
    // going.
    auto complete = [] (const char* entry, double seekTarget)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "CLICK_SECTION_COMPLETE");
        o->setProperty ("entryId", entry);
        o->setProperty ("seekTarget", seekTarget);
        return juce::var (o);
    };
    juce::var started (new juce::DynamicObject());
    started.getDynamicObject()->setProperty ("action", "CLICK_SECTION_STARTED");

    PlanRig rig;
    rig.park ("songB");
    // The transport stands still after the section, so the plan has to advance without playback
    // running.
    rig.playing = false;
    rig.plan.setNextPlan (PlanRig::planOf ("AUTO", "songB", false, "box1"));
    rig.plan.noteClickSectionEvent (complete ("box1", 42.0));   // an exit jump moves the song on
    rig.plan.noteClickSectionEvent (complete ("box2", -1.0));   // another section
    EXPECT_FALSE (rig.plan.checkNextPlan (12.0, false));

    rig.plan.noteClickSectionEvent (started);
    // Pressing play during the section means the user wants the song to go on, so the completion
    // that follows must not arm the advance.
    rig.plan.notePlayDuringClickSection();
    rig.plan.noteClickSectionEvent (complete ("box1", -1.0));   // played on past it
    EXPECT_FALSE (rig.plan.checkNextPlan (12.0, false));

    // A new start clears the earlier play, and this time the completion counts.
    rig.plan.noteClickSectionEvent (started);
    rig.plan.noteClickSectionEvent (complete ("box1", -1.0));
    EXPECT_TRUE (rig.plan.checkNextPlan (12.0, false)) << "stopped on the section's end, the plan still advances";
    EXPECT_EQ (rig.lastResult(), "advanced-paused");

    PlanRig runner;
    runner.park ("songB");
    runner.plan.setNextPlan (PlanRig::planOf ("AUTO", "songB", false, "box1"));
    runner.plan.noteClickSectionEndedTheSong ("box1");   // the runner's own end of the section
    EXPECT_TRUE (runner.plan.checkNextPlan (3.0, false));
}

// AUTOLINK plays straight on, so the output is asked ahead of time to stop exactly at the song's
// end, and the change waits until it reports that it has.
TEST (NextPlanPart, ALinkedAdvanceHasTheSongsEndHeldAheadAndFiresOnceTheOutputHoldsIt)
{
    PlanRig rig;
    rig.park ("songB");
    rig.holdAvailable = true;
    rig.plan.setNextPlan (PlanRig::planOf ("AUTOLINK", "songB"));
    // 0.3 s before the end is too early to ask, 0.2 s is near enough. The ask carries the end
    // position, 10.0, not the tick's.
    EXPECT_FALSE (rig.plan.checkNextPlan (9.7, false));
    EXPECT_TRUE (rig.holdAsks.empty()) << "too far from the end to be held ahead";
    EXPECT_FALSE (rig.plan.checkNextPlan (9.8, false));
    ASSERT_EQ (rig.holdAsks, std::vector<double> { 10.0 });
    // The position the tick reads runs ahead with what the output renders ahead: the plan waits
    // for the hold, asking once.
    EXPECT_FALSE (rig.plan.checkNextPlan (10.05, false));
    EXPECT_EQ (rig.holdAsks.size(), 1u);
    EXPECT_TRUE (rig.activations.empty());
    rig.held = true;
    // The same position now fires, so the hold decides and not the time.
    EXPECT_TRUE (rig.plan.checkNextPlan (10.05, false));
    ASSERT_EQ (rig.activations.size(), 1u);
    EXPECT_EQ (rig.lastResult(), "advanced-playing");
    // The event reports the tick's position, not the planned end.
    EXPECT_DOUBLE_EQ ((double) rig.events.back()["atSec"], 10.05);
    // A hold that served its purpose is not withdrawn afterwards.
    EXPECT_TRUE (rig.giveUps.empty());

    // Other kinds end on the tick: a stop, or an advance that does not play on.
    for (const char* kind : { "STOP", "AUTO" })
    {
        PlanRig other;
        other.park ("songB");
        other.holdAvailable = true;
        other.plan.setNextPlan (PlanRig::planOf (kind, "songB"));
        EXPECT_FALSE (other.plan.checkNextPlan (9.9, false));
        EXPECT_TRUE (other.holdAsks.empty()) << kind;
    }
}

// Each case gets a hold at 9.8 s, changes one thing and ticks once more. Exactly one withdrawal
// must follow, carrying the right putBack flag, and only the hold that never comes true still ends
// in an advance.
TEST (NextPlanPart, AHoldToTheSongsEndIsWithdrawnWhenTheSongMovesTheChangeIsNoLongerDueOrTheEndNeverComes)
{
    // (held: the output already holds the song rendered to its end when the tick looks)
    struct Case { const char* what; bool putBack, firesAtTheEnd, held = false; };
    const Case cases[] = { { "seek", false, false }, { "pause", true, false }, { "click section", true, false }, { "never at the end", false, true },
                           { "another song loaded", false, false }, { "click section once the end is held", true, false, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlanRig rig;
        rig.park ("songB");
        rig.holdAvailable = true;
        rig.plan.setNextPlan (PlanRig::planOf ("AUTOLINK", "songB"));
        EXPECT_FALSE (rig.plan.checkNextPlan (9.8, false));
        ASSERT_EQ (rig.holdAsks.size(), 1u);
        const juce::String what (c.what);
        if (what == "seek")
            rig.plan.onTransportMoved (false);
        else if (what == "pause")
            rig.plan.onTransportMoved (true);
        else if (what.startsWith ("click section"))
            rig.clickSection = true;
        else if (what == "another song loaded")
            rig.active = "songZ";   // nothing of A is there to go on from
        else
            rig.outputSamples = 48000 * 2;   // two seconds of output and the song never reached its end
        // Set after the change, so in the last case the tick sees the held end and the click
        // section together; the section wins and nothing fires.
        rig.held = c.held;
        EXPECT_EQ (rig.plan.checkNextPlan (c.firesAtTheEnd ? 10.0 : 9.85, false), c.firesAtTheEnd);
        EXPECT_EQ (rig.giveUps, std::vector<bool> { c.putBack });
        // After a seek or pause the tick at 9.85 s still finds the same song near its end, so it
        // asks for a new hold. A click section or another song rules that out.
        EXPECT_EQ (rig.plan.isHoldingToTheSongsEnd(), what == "seek" || what == "pause") << "asked again while it is still due";
        EXPECT_EQ (rig.activations.size(), c.firesAtTheEnd ? 1u : 0u);
    }
}
