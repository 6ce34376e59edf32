/*
 * Drives the click section state machine step by step and compares the whole snapshot after every
 * call, then tests the lookup of where a click section leaves to. A loop section wraps until it is
 * released, then finishes its iteration and plays an exit bar; a fixed section plays its pass plus
 * the repeats it still owes. Events such as a wrap or the end are held as one-shot flags until a
 * call reports them, so the order of advance, drain and transport calls matters throughout.
 * Separate tests cover very large blocks and the absence of allocation while advancing.
 */
#include "core/song/ClickSectionStateMachine.h"

#include "AllocationCounter.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvantix::state;

//==============================================================================
namespace
{
    // Advance: advance, then drain, and the row's flags are the drained ones.
    // Hold: advance without draining (the row's flags must be none; they wait for a drain).
    enum class Op { Start, Advance, Hold, Cancel, Deactivate, Reactivate, SetRepeat, SetLoopFixed, Play, Pause, Stop, Drain, Peek };

    // One-shot flags as bits, so a row reads "C | D".
    constexpr unsigned D = 1, C = 2, L = 4, W = 8, R = 16;

    using S = ClickSectionState;

    // One call on the machine and the full snapshot wanted after it. Steps build on each other:
    // position and iteration carry over from the step before.
    struct Step
    {
        Op op;
        // Ignored by the commands that take no argument; those rows pass 0.
        std::int64_t value;   // samples for Advance, 0/1 for the setters
        S state;
        std::int64_t position;
        std::int32_t iteration;
        // Counts the repeats still owed, so a section with 1 left plays two passes in all. Loop
        // sections show 0 here.
        std::int32_t repeatsLeft;
        unsigned flags;
    };

    struct Scenario
    {
        const char* name;
        ClickSectionStartArgs args;
        std::vector<Step> steps;
    };

    // Long on purpose: copying it into a std::string has to allocate, which the allocation test
    // relies on.
    const char* const longId = "entry-0b6f2c1e-4d5a-4f7e-9c3b-2a1d0e9f8c7b-click-section";

    // An iteration of 1000 samples and an exit bar of 400, so a release at position 0 ends after
    // 1400 samples.
    ClickSectionStartArgs loopArgs (bool playing, std::int64_t offset = 0)
    {
        return { longId, true, 1000, 400, 0, false, 0, offset, playing };
    }

    // One pass is 800 samples; the loop lengths are 0 because a fixed section doesn't use them.
    ClickSectionStartArgs fixedArgs (std::int32_t repeats, bool loopFixed = false, bool playing = true, std::int64_t offset = 0)
    {
        return { longId, false, 0, 0, 800, loopFixed, repeats, offset, playing };
    }

    // Folds the five booleans into one number, so a flag that is raised without being expected
    // fails the row just as a missing one does.
    unsigned flagsOf (const ClickSectionSnapshot& s)
    {
        return (s.deactivated ? D : 0) | (s.completed ? C : 0) | (s.looped ? L : 0)
               | (s.warningStarted ? W : 0) | (s.repeated ? R : 0);
    }

    // Performs one step and returns the snapshot that call produced. The commands report pending
    // flags themselves, so only Advance needs a separate drain.
    ClickSectionSnapshot apply (ClickSectionStateMachine& m, const Scenario& sc, const Step& step)
    {
        switch (step.op)
        {
            case Op::Start:        return m.start (sc.args);
            case Op::Advance:
            {
                // Advancing must keep its flags back, even when the block has just wrapped or
                // ended; the drain on the next line is what hands them over and clears them.
                const auto held = m.advance (step.value);
                EXPECT_EQ (flagsOf (held), 0u) << "advance itself reports no flag";
                return m.drainSnapshot();
            }
            case Op::Hold:         return m.advance (step.value);
            case Op::Cancel:       return m.cancel();
            case Op::Deactivate:   return m.deactivateLoop();
            case Op::Reactivate:   return m.reactivateLoop();
            case Op::SetRepeat:    return m.setRepeat (step.value != 0);
            case Op::SetLoopFixed: return m.setLoopFixed (step.value != 0);
            case Op::Play:         return m.onTransportPlay();
            case Op::Pause:        return m.onTransportPause();
            case Op::Stop:         return m.onTransportStop();
            case Op::Drain:        return m.drainSnapshot();
            case Op::Peek:         return m.snapshot();
        }
        // None of the operations above gets here; it gives the function a value to return after
        // the switch.
        return {};
    }
}

class ClickSectionRun : public ::testing::TestWithParam<Scenario> {};

TEST_P (ClickSectionRun, MatchesEverySnapshotBlockByBlock)
{
    const auto& sc = GetParam();
    // A single machine lives through the whole scenario, so a wrong step usually makes the later
    // ones fail as well; read the first failure.
    ClickSectionStateMachine machine;

    for (std::size_t i = 0; i < sc.steps.size(); ++i)
    {
        const auto& step = sc.steps[i];
        const auto s = apply (machine, sc, step);
        SCOPED_TRACE (::testing::Message() << sc.name << ", step " << i);
        EXPECT_EQ (s.state, step.state);
        // Derived from the state, so rows needn't list it: a section waiting to exit or playing
        // its exit bar still counts as active.
        EXPECT_EQ (s.active, step.state != S::Inactive);
        EXPECT_EQ (s.positionSamples, step.position);
        EXPECT_EQ (s.iteration, step.iteration);
        EXPECT_EQ (s.repeatsLeft, step.repeatsLeft);
        EXPECT_EQ (flagsOf (s), step.flags);
    }
}

// With iterations of 1000, 768 + 256 = 1024 wraps to 24 and raises L. After a release the next
// wrap enters the exit bar instead, where releasing and reactivating have no effect, and 324 + 100
// = 424 passes its 400 samples and ends the section. One block of 1500 does it all, 1000 + 400,
// and raises W, C and D together. While the transport is paused the end raises C without D. A
// start offset below 0 or of a whole iteration becomes 0.
INSTANTIATE_TEST_SUITE_P (Loop, ClickSectionRun, ::testing::Values (
    Scenario { "wraps, is released, warns and completes", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 256, S::Playing, 256, 0, 0, 0 },
        { Op::Advance, 256, S::Playing, 512, 0, 0, 0 },
        { Op::Advance, 256, S::Playing, 768, 0, 0, 0 },
        { Op::Advance, 256, S::Playing, 24, 1, 0, L },
        { Op::Deactivate, 0, S::ExitPending, 24, 1, 0, 0 },
        { Op::Advance, 500, S::ExitPending, 524, 1, 0, 0 },
        { Op::Reactivate, 0, S::Playing, 524, 1, 0, 0 },
        { Op::Reactivate, 0, S::Playing, 524, 1, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 524, 1, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 524, 1, 0, 0 },
        { Op::Advance, 500, S::ExitWarning, 24, 2, 0, W },
        { Op::Deactivate, 0, S::ExitWarning, 24, 2, 0, 0 },
        { Op::Reactivate, 0, S::ExitWarning, 24, 2, 0, 0 },
        { Op::Advance, 300, S::ExitWarning, 324, 2, 0, 0 },
        { Op::Advance, 100, S::Inactive, 0, 2, 0, C | D },
        { Op::Advance, 100, S::Inactive, 0, 2, 0, 0 } } },
    Scenario { "two and a half iterations in one call", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 2500, S::Playing, 500, 2, 0, L } } },
    Scenario { "released and finished in one call", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 0, 0, 0, 0 },
        { Op::Advance, 1500, S::Inactive, 0, 1, 0, W | C | D } } },
    Scenario { "one pass into the exit bar even when the block spans several", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 0, 0, 0, 0 },
        { Op::Advance, 1300, S::ExitWarning, 300, 1, 0, W } } },
    Scenario { "ends while paused without deactivating", loopArgs (false), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 0, 0, 0, 0 },
        { Op::Advance, 1400, S::Inactive, 0, 1, 0, W | C } } },
    Scenario { "pause then end: no deactivation either", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Pause, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 0, 0, 0, 0 },
        { Op::Advance, 1400, S::Inactive, 0, 1, 0, W | C } } },
    Scenario { "a start offset inside the iteration is kept", loopArgs (true, 10), {
        { Op::Start, 0, S::Playing, 10, 0, 0, 0 },
        { Op::Advance, 990, S::Playing, 0, 1, 0, L } } },
    Scenario { "a start offset of a whole iteration starts at 0", loopArgs (true, 1000), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 } } },
    Scenario { "a negative start offset starts at 0", loopArgs (true, -5), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 } } },
    Scenario { "peeking keeps the flags, draining reports them once", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Hold, 1200, S::Playing, 200, 1, 0, 0 },
        { Op::Peek, 0, S::Playing, 200, 1, 0, 0 },
        { Op::Peek, 0, S::Playing, 200, 1, 0, 0 },
        { Op::Drain, 0, S::Playing, 200, 1, 0, L },
        { Op::Drain, 0, S::Playing, 200, 1, 0, 0 },
        { Op::Advance, 0, S::Playing, 200, 1, 0, 0 },
        { Op::Advance, -50, S::Playing, 200, 1, 0, 0 } } },
    Scenario { "flags raised over several blocks wait for one drain", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Hold, 600, S::Playing, 600, 0, 0, 0 },
        { Op::Hold, 600, S::Playing, 200, 1, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 200, 1, 0, L },
        { Op::Hold, 800, S::ExitWarning, 0, 2, 0, 0 },
        { Op::Hold, 400, S::Inactive, 0, 2, 0, 0 },
        { Op::Drain, 0, S::Inactive, 0, 2, 0, W | C | D } } },
    Scenario { "fixed-only setters leave a loop alone", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::SetRepeat, 1, S::Playing, 0, 0, 0, 0 },
        { Op::SetLoopFixed, 1, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 1000, S::Playing, 0, 1, 0, L } } },
    Scenario { "a released loop with no iteration length waits", ClickSectionStartArgs { "x", true, 0, 400, 0, false, 0, 0, true }, {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 5000, S::Playing, 5000, 0, 0, 0 },
        { Op::Deactivate, 0, S::ExitPending, 5000, 0, 0, 0 },
        { Op::Advance, 5000, S::ExitPending, 10000, 0, 0, 0 },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, D } } }), corvantix::testing::RowName {});

// 512 + 512 = 1024 leaves 224 in the second pass and uses up the single repeat. Ten passes' worth
// of samples still stop after the three owed repeats, at iteration 3. Switching repeat on leaves
// one pass owed and switching it off clears the count, while a negative count is reported
// unchanged and ends after the first pass. Without an end, 2500 samples from 0 add three passes
// and leave 100; turning that off lets the current pass finish and then end.
INSTANTIATE_TEST_SUITE_P (Fixed, ClickSectionRun, ::testing::Values (
    Scenario { "one repeat plays two passes", fixedArgs (1), {
        { Op::Start, 0, S::Playing, 0, 0, 1, 0 },
        { Op::Advance, 512, S::Playing, 512, 0, 1, 0 },
        { Op::Advance, 512, S::Playing, 224, 1, 0, R },
        { Op::Advance, 512, S::Playing, 736, 1, 0, 0 },
        { Op::Advance, 64, S::Inactive, 0, 1, 0, C | D },
        { Op::Advance, 64, S::Inactive, 0, 1, 0, 0 } } },
    Scenario { "repeat switched off during the first pass", fixedArgs (1), {
        { Op::Start, 0, S::Playing, 0, 0, 1, 0 },
        { Op::SetRepeat, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 800, S::Inactive, 0, 0, 0, C | D } } },
    Scenario { "repeat switched on asks for one more pass", fixedArgs (0), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::SetRepeat, 1, S::Playing, 0, 0, 1, 0 },
        { Op::Advance, 900, S::Playing, 100, 1, 0, R },
        { Op::SetRepeat, 1, S::Playing, 100, 1, 1, 0 },
        { Op::Advance, 700, S::Playing, 0, 2, 0, R },
        { Op::Advance, 800, S::Inactive, 0, 2, 0, C | D } } },
    Scenario { "three repeats owed, ten passes in one call", fixedArgs (3), {
        { Op::Start, 0, S::Playing, 0, 0, 3, 0 },
        { Op::Advance, 8000, S::Inactive, 0, 3, 0, R | C | D } } },
    Scenario { "a negative repeat count ends after one pass", fixedArgs (-4), {
        { Op::Start, 0, S::Playing, 0, 0, -4, 0 },
        { Op::Advance, 800, S::Inactive, 0, 0, -4, C | D } } },
    Scenario { "looping without end ignores the repeats", fixedArgs (0), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::SetLoopFixed, 1, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 800, S::Playing, 0, 1, 0, R },
        { Op::Advance, 2500, S::Playing, 100, 4, 0, R },
        { Op::SetLoopFixed, 0, S::Playing, 100, 4, 0, 0 },
        { Op::Advance, 700, S::Inactive, 0, 4, 0, C | D } } },
    Scenario { "loop-only commands leave a fixed section alone", fixedArgs (0), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Deactivate, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Reactivate, 0, S::Playing, 0, 0, 0, 0 } } },
    Scenario { "start offset against the pass length", fixedArgs (0, false, true, 799), {
        { Op::Start, 0, S::Playing, 799, 0, 0, 0 },
        { Op::Advance, 1, S::Inactive, 0, 0, 0, C | D } } }), corvantix::testing::RowName {});

// A cancel during playback reports D at once; while stopped it is held until the next play, which
// reports it a single time. A new start or a stop discards the held one, and stop also drops a
// wrap that was never drained. Cancel and stop set the iteration back to 0, unlike a natural end,
// which keeps its last count.
INSTANTIATE_TEST_SUITE_P (Transport, ClickSectionRun, ::testing::Values (
    Scenario { "cancel while playing deactivates at once", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 1500, S::Playing, 500, 1, 0, L },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, D },
        { Op::Play, 0, S::Inactive, 0, 0, 0, 0 } } },
    Scenario { "cancel while stopped is reported by the next play only", loopArgs (false), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Play, 0, S::Inactive, 0, 0, 0, D },
        { Op::Play, 0, S::Inactive, 0, 0, 0, 0 } } },
    Scenario { "a later start forgets a held deactivation", loopArgs (false), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Play, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 1000, S::Playing, 0, 1, 0, L } } },
    Scenario { "play after a pause deactivates on the end again", fixedArgs (0, false, false), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Play, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Pause, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Play, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 800, S::Inactive, 0, 0, 0, C | D } } },
    Scenario { "stop loses an unreported wrap", loopArgs (true), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Advance, 1000, S::Playing, 0, 1, 0, L },
        { Op::Hold, 1000, S::Playing, 0, 2, 0, 0 },
        { Op::Stop, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Drain, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Play, 0, S::Inactive, 0, 0, 0, 0 } } },
    Scenario { "stop also drops a held deactivation", loopArgs (false), {
        { Op::Start, 0, S::Playing, 0, 0, 0, 0 },
        { Op::Cancel, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Stop, 0, S::Inactive, 0, 0, 0, 0 },
        { Op::Play, 0, S::Inactive, 0, 0, 0, 0 } } }), corvantix::testing::RowName {});

TEST (ClickSectionStateMachine, ReportsTheEntryAndItsMode)
{
    ClickSectionStateMachine m;
    const auto s = m.start (loopArgs (true));
    EXPECT_EQ (s.entryId, std::string_view (longId));
    EXPECT_EQ (m.mode(), ClickSectionMode::Loop);
    EXPECT_TRUE (m.isPlaying());

    m.deactivateLoop();
    // 1000 to finish the iteration plus 400 of exit bar ends the section exactly, with nothing
    // left over.
    const auto last = m.advance (1400);
    EXPECT_EQ (last.entryId, std::string_view (longId)) << "the natural end keeps the entry id";
    EXPECT_EQ (m.cancel().entryId, std::string_view {}) << "a cancel empties it";

    ClickSectionStartArgs tooLong = fixedArgs (0);
    // An id longer than the limit is cut to maxEntryIdLength; the start itself still goes ahead.
    tooLong.entryId = std::string (300, 'e');
    EXPECT_EQ (m.start (tooLong).entryId.size(), maxEntryIdLength);
}

// Wrap counts must be worked out by arithmetic, as stepping through this many passes one by one
// would not finish. Counters stop at the largest 32-bit value and must not turn negative.
TEST (ClickSectionStateMachine, HugeBlocksSaturateInsteadOfOverflowing)
{
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    ClickSectionStateMachine m;
    // With an iteration of one sample every sample is a wrap, the fastest way to push the counter
    // past its range. The position stays 0, since any block is a whole number of iterations.
    m.start ({ "x", true, 1, 1, 0, false, 0, 0, true });
    m.advance (big);
    // The second block arrives when the counter is already full, so adding to a saturated value is
    // tested too.
    const auto s = m.advance (big);
    EXPECT_TRUE (m.drainSnapshot().looped);
    EXPECT_EQ (s.iteration, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ (s.positionSamples, 0);

    // A fixed section that loops without end counts its passes by another route, and must stop at
    // the same limit.
    m.start ({ "y", false, 0, 0, 3, true, 0, 0, true });
    EXPECT_EQ (m.advance (big).iteration, std::numeric_limits<std::int32_t>::max());

    // The largest repeat count needs about 6.4 billion samples at 3 per pass, far less than the
    // block, so the section ends within a single call.
    m.start ({ "z", false, 0, 0, 3, false, std::numeric_limits<std::int32_t>::max(), 0, true });
    m.advance (big);
    const auto owed = m.drainSnapshot();
    EXPECT_EQ (owed.state, S::Inactive);
    EXPECT_TRUE (owed.completed);
    EXPECT_EQ (owed.iteration, std::numeric_limits<std::int32_t>::max()) << "every owed repeat taken in one step";
    EXPECT_EQ (owed.repeatsLeft, 0);
}

TEST (ClickSectionStateMachine, AdvancingNeverAllocates)
{
    ClickSectionStateMachine m;
    const auto args = loopArgs (true);   // the id is long enough that a std::string copy would allocate
    // Started ahead of the first count, so only the calls that follow are measured.
    m.start (args);

    const auto before = corvantix::testing::allocationCount();
    std::int64_t wraps = 0;
    for (int block = 0; block < 10000; ++block)
    {
        m.advance (256);
        // Draining after each block keeps the count exact: 256 samples can cross at most one
        // boundary of 1000, so one flag never stands for two wraps.
        wraps += m.drainSnapshot().looped ? 1 : 0;
        // Released and taken back one block later. The position goes from 256 to 512 in between
        // and meets no boundary, so the section never enters its exit bar and the wrap total is
        // unaffected.
        if (block == 5000)
            m.deactivateLoop();
        if (block == 5001)
            m.reactivateLoop();
    }
    m.snapshot();
    m.onTransportPause();
    m.onTransportPlay();
    m.cancel();
    m.reset();
    // Starting again is measured as well, so taking over the long id must not allocate either.
    m.start (args);
    EXPECT_EQ (corvantix::testing::allocationCount(), before);

    // The counter itself is live: a copy of the long id does allocate.
    const std::string copy = args.entryId;
    // Without this, a counter that never moved would let the comparison above pass.
    EXPECT_GT (corvantix::testing::allocationCount(), before) << copy;
    // 10000 blocks of 256 are 2,560,000 samples, or 2560 iterations of 1000; the last block lands
    // exactly on a boundary and its wrap counts.
    EXPECT_EQ (wraps, 2560);
}

//==============================================================================
struct ExitRow { const char* name; std::int32_t current; std::int32_t requested; std::int32_t index; double start; };

// Each row holds the current entry, the one requested, and the index and start time wanted back.
class ClickExitTarget : public ::testing::TestWithParam<ExitRow> {};

TEST_P (ClickExitTarget, LeavesToTheRequestOrTheNextEntry)
{
    const auto& r = GetParam();
    // The last value is a trim added to the section's start. The list mixes in each kind of entry
    // that can't be left to: click entries, a section id that isn't found and an empty one.
    const std::vector<ClickExitEntry> entries {
        { "e0", "section", "intro", 0.0 },
        { "e1", "click", "count", 0.0 },
        { "e2", "section", "verse", 0.5 },
        { "e3", "click", "", 0.0 },
        { "e4", "section", "missing", 0.0 },
        { "e5", "section", "", 0.0 },
        { "e6", "section", "chorus", 1.25 },
    };
    // The verse appears twice; the first one, at 10, has to be used, not the one at 99.
    const std::vector<ClickExitSection> sections { { "intro", 0.0 }, { "count", 8.0 }, { "verse", 10.0 },
                                                   { "chorus", 30.0 }, { "verse", 99.0 } };
    // The index is -1 unless a request was honoured, and the start is -1 when there is nowhere to
    // go, so an index of -1 with a valid start means the ordinary next entry.
    const auto [index, start] = resolveClickExitTarget (r.current, entries, sections, r.requested);
    EXPECT_EQ (index, r.index) << r.name;
    EXPECT_DOUBLE_EQ (start, r.start) << r.name;
}

// From entry 1 the next is e2, 10 + 0.5 = 10.5, while a request for 6 gives 30 + 1.25 = 31.25. A
// request that can't be used falls back to the next entry rather than failing outright; from entry
// 2 that is another click entry, so the start is -1. In the last row, adding one to the current
// index would overflow, and the request for entry 0 must still be honoured.
INSTANTIATE_TEST_SUITE_P (Rows, ClickExitTarget, ::testing::Values (
    ExitRow { "no request: the next entry, its first section, plus trim", 1, -1, -1, 10.5 },
    ExitRow { "a request elsewhere wins", 1, 6, 6, 31.25 },
    ExitRow { "a request for the next entry is ignored", 1, 2, -1, 10.5 },
    ExitRow { "a request for the current entry is ignored", 1, 1, -1, 10.5 },
    ExitRow { "a request out of range is ignored", 1, 7, -1, 10.5 },
    ExitRow { "a request for a click entry is ignored", 2, 1, -1, -1.0 },
    ExitRow { "next entry is a click entry", 2, -1, -1, -1.0 },
    ExitRow { "next entry names no section", 3, -1, -1, -1.0 },
    ExitRow { "next entry has no section id", 4, -1, -1, -1.0 },
    ExitRow { "the last entry has no next", 6, -1, -1, -1.0 },
    ExitRow { "the largest index does not overflow", std::numeric_limits<std::int32_t>::max(), 0, 0, 0.0 }),
    corvantix::testing::RowName {});
