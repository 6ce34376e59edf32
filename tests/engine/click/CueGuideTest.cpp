// The spoken guide's schedule: announcements one bar ahead, full-bar counts on their beats,
// jumps, loops, exit points, overrides and seeks, read from the rendered samples.
#include "GuideRig.h"

#include <gtest/gtest.h>

namespace
{
using Onset = GuideRig::Onset;

// Turns each onset's level back into the key whose voice has that level, which works as long as
// the levels differ by more than the tolerance. A level that fits no key becomes "?", so an
// unexpected sound fails the comparison instead of vanishing from it.
std::vector<std::pair<juce::int64, juce::String>> named (const GuideRig& rig)
{
    static const auto keys = GuideRig::allKeys();
    std::vector<std::pair<juce::int64, juce::String>> out;
    for (const auto& o : rig.onsets())
    {
        juce::String key = "?";
        for (const auto& k : keys)
            if (std::abs (GuideRig::levelOf (k) - o.level) < 1e-6f) key = k;
        out.emplace_back (o.sample, key);
    }
    return out;
}

// Numbers are step x beat seconds apart: in 9/8 that is 3 x 0.25 = 0.75 s. The list starts at 2
// because the name takes the first beat.
struct MetreRow
{
    const char* name;
    int numerator, denominator;
    double beat;                  // seconds between beats of the map
    std::vector<int> numbers;     // spoken after the name
    int step;                     // beats between numbers
};

class FullBarCounts : public ::testing::TestWithParam<MetreRow> {};
} // namespace

TEST_P (FullBarCounts, TheNameStartsInTheBlockOfItsPointAndEachNumberInTheBlockOfItsBeat)
{
    const auto& r = GetParam();
    GuideRig rig;
    rig.guide.setSongTiming (120.0, r.numerator, r.denominator);
    // The length of a bar at 120 bpm, where a quarter lasts 0.5 s: 6/8 gives 6 x 0.5 x 0.5 = 1.5
    // s.
    const double bar = r.numerator * (4.0 / r.denominator) * 0.5;
    rig.constantBeats (r.beat, r.numerator, 200);
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Intro", 0.0 }, { "Verse", 2 * bar } }));
    rig.guide.setAnnounceFullBar (true);
    rig.runSeconds (2 * bar + 0.1);

    const double x = bar;   // one bar before the verse
    const auto p0 = rig.blockOfTime (x);
    std::vector<std::pair<juce::int64, juce::String>> expected { { p0, "verse" } };
    for (size_t j = 0; j < r.numbers.size(); ++j)
    {
        const double t = x + (double) (j + 1) * r.step * r.beat;
        // Numbers are timed from the start of the block where the name began, not from the exact
        // point. In 4/4 at 48000 with blocks of 512, the point at 96000 begins in the block at
        // 95744; the "2" is due at 95744 + 24000 = 119744, in the block at 119296. Timed from
        // 96000 it would fall one block later.
        expected.emplace_back (rig.blockOf (p0 + (juce::int64) ((t - x) * rig.rate)), juce::String (r.numbers[j]));
    }
    EXPECT_EQ (named (rig), expected) << r.name;
}

// The test names are built from the metre, and GoogleTest needs them to be unique, so a second row
// with the same metre would need another naming scheme.
INSTANTIATE_TEST_SUITE_P (Metres, FullBarCounts, ::testing::Values (
    MetreRow { "4/4", 4, 4, 0.5, { 2, 3, 4 }, 1 },
    MetreRow { "6/8 counts six eighths", 6, 8, 0.25, { 2, 3, 4, 5, 6 }, 1 },
    MetreRow { "9/8 counts dotted quarters", 9, 8, 0.25, { 2, 3 }, 3 },
    MetreRow { "12/8 counts dotted quarters", 12, 8, 0.25, { 2, 3, 4 }, 3 },
    MetreRow { "1/4 speaks the name only", 1, 4, 0.5, {}, 1 }),
    [] (const auto& row) { return "m" + std::to_string (row.param.numerator) + "_" + std::to_string (row.param.denominator); });

// The verse is announced one bar (2 s) before its start, at 2.0. The chorus would be due at 6.0,
// but its own triggerTime of 7.3 replaces that point.
TEST (CueGuide, WithoutTheFullBarOnlyTheNameIsSpokenAndATriggerTimeOfItsOwnWins)
{
    GuideRig rig;
    rig.constantBeats (0.5, 4, 100);
    juce::Array<juce::var> sections;
    sections.add (juce::JSON::parse (R"({"name":"Verse","startTime":4.0})"));
    sections.add (juce::JSON::parse (R"({"name":"Chorus","startTime":8.0,"triggerTime":7.3})"));
    rig.guide.setSections (juce::JSON::toString (sections));
    rig.runSeconds (8.5);
    const std::vector<std::pair<juce::int64, juce::String>> expected { { rig.blockOfTime (2.0), "verse" }, { rig.blockOfTime (7.3), "chorus" } };
    EXPECT_EQ (named (rig), expected);
}

// The points are at 2.0 and 6.0. A seek to exactly 2.0 already counts as past the verse's point,
// while a seek to 1.0 leaves both ahead.
TEST (CueGuide, ASeekOntoOrPastAnAnnouncementPointLeavesThatSectionUnannounced)
{
    struct Row { double seek; std::vector<juce::String> spoken; };
    for (const auto& row : { Row { 2.0, { "chorus" } }, Row { 3.0, { "chorus" } }, Row { 1.0, { "verse", "chorus" } } })
    {
        GuideRig rig;
        rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 }, { "Chorus", 8.0 } }));
        rig.guide.requestReposition (row.seek);
        // Each row stops at song time 8.0 wherever it started, so both points lie within reach of
        // a seek that comes before them.
        rig.runSeconds (8.0 - row.seek);
        std::vector<juce::String> spoken;
        for (const auto& [s, k] : named (rig)) spoken.push_back (k);
        EXPECT_EQ (spoken, row.spoken) << row.seek;
    }
}

// The verse's point at 2.0 is already behind, so the chorus's point at 6.0 measures the position.
// From 5.0 at 96 bpm the ratio is 0.8 and the point comes after 1.25 s of output; at 150 bpm the
// ratio is 1.25 and it comes after 0.8 s.
TEST (CueGuide, AtAnotherTempoASeekAJumpOrAPauseCatchUpPutsTheGuideOnTheSongTimeItNames)
{
    // The song time given is reached after (point - time) / ratio seconds of output, whatever the
    // tempo was when it was asked for.
    enum class Move { seek, tempoAfterSeek, jump, catchUp };
    struct Row { const char* name; double bpm; Move move; };
    for (const auto& row : { Row { "seek, slower", 96.0, Move::seek }, Row { "seek, faster", 150.0, Move::seek },
                             Row { "tempo changed before the block takes the seek", 96.0, Move::tempoAfterSeek },
                             Row { "jump, faster", 150.0, Move::jump }, Row { "catch-up after a tempo change, onto a pending seek", 96.0, Move::catchUp } })
    {
        GuideRig rig;
        rig.guide.setSongTiming (120.0, 4, 4);
        rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 }, { "Chorus", 8.0 } }));
        if (row.move != Move::tempoAfterSeek)
            rig.guide.setBpm (row.bpm);
        double from = 5.0;
        if (row.move == Move::jump)
            rig.guide.alSaltarEnElAudio (from, true);
        else
            rig.guide.requestReposition (from);
        // No block has been rendered yet, so the seek is still pending when the tempo changes; it
        // must keep its song time and not the output position worked out at the old tempo.
        if (row.move == Move::tempoAfterSeek)
            rig.guide.setBpm (row.bpm);
        const double r = row.bpm / 120.0;
        if (row.move == Move::catchUp)
        {
            // The pending seek to 5.0 counts as the guide's position, so catching up to 5.0
            // changes nothing and gives 0. Asking for 5.1 gives 1 with a gap in output samples:
            // 0.1 / 0.8 x 48000 = 6000.
            EXPECT_EQ (rig.guide.alcanzarALaMusica (from).outcome, 0) << row.name;
            const auto a = rig.guide.alcanzarALaMusica (from + 0.1);
            EXPECT_EQ (a.outcome, 1) << row.name;
            EXPECT_EQ (a.gap, std::llround (0.1 / r * rig.rate)) << row.name;
            // The catch-up moved the guide, so the wait for the point shrinks to 0.9 / 0.8 = 1.125
            // s.
            from += 0.1;
        }
        rig.runSeconds ((6.0 - from) / r + 0.1);
        const std::vector<std::pair<juce::int64, juce::String>> expected { { rig.blockOf ((juce::int64) ((6.0 - from) / r * rig.rate)), "chorus" } };
        EXPECT_EQ (named (rig), expected) << row.name;
    }
}

// The points are at 2.0, 6.0 and 10.0. The queued bridge replaces the verse at 2.0. At 6.0 the
// guide is inside the verse (4.0 to 8.0) and looping, so it names the verse and not the chorus.
TEST (CueGuide, AQueuedSectionIsSpokenOnceInsteadOfTheNextAndALoopNamesTheSectionThatComesBack)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Intro", 0.0 }, { "Verse", 4.0 }, { "Chorus", 8.0 }, { "Bridge", 12.0 } }));
    rig.guide.setPlaybackState (false, false, "Bridge", false);
    rig.runSeconds (5.0);   // the verse's point speaks the queued bridge
    rig.guide.setPlaybackState (true, false, {}, false);
    // The run ends at 9.0, before the bridge's own point at 10.0 could add another name.
    rig.runSeconds (4.0);   // looping: the chorus's point names the verse again
    const std::vector<std::pair<juce::int64, juce::String>> expected { { rig.blockOfTime (2.0), "bridge" }, { rig.blockOfTime (6.0), "verse" } };
    EXPECT_EQ (named (rig), expected);
}

// The regular points at 2.0, 6.0 and 10.0 all fall within the 10.5 s rendered, yet the one sound
// is the queued name at 7.0; the later point does not speak it again.
TEST (CueGuide, WithAnExitPointTheRegularAnnouncementsWaitAndTheQueuedNameIsSpokenThereOnce)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 }, { "Chorus", 8.0 }, { "Bridge", 12.0 } }));
    rig.guide.setExitPoint (7.0);
    rig.guide.setPlaybackState (false, false, "Bridge", false);
    rig.runSeconds (10.5);
    const std::vector<std::pair<juce::int64, juce::String>> expected { { rig.blockOfTime (7.0), "bridge" } };
    EXPECT_EQ (named (rig), expected);
    EXPECT_TRUE (rig.lines.joinIntoString ("\n").contains ("suprimido (lo anuncia el punto de salida @7.0000s)"));
}

TEST (CueGuide, AnOverrideSkipsItsSectionOnlyAndNothingFollowingSilencesTheNext)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 }, { "Chorus", 8.0 }, { "Bridge", 12.0 } }));
    // The override's start is 0.5 ms off the chorus's 8.0 and still matches, so times are compared
    // with a tolerance. The list comes wrapped in an object here.
    rig.guide.setSectionAnnouncementOverrides (R"({"overrides":[{"sectionStartTime":8.0005,"sectionName":"Chorus","skip":true}]})");
    rig.runSeconds (9.0);
    // Set at 9.0, after the chorus's skipped point and before the bridge's at 10.0: the last flag
    // says that nothing follows, which keeps the bridge silent.
    rig.guide.setPlaybackState (false, false, {}, true);
    rig.runSeconds (2.0);
    const std::vector<std::pair<juce::int64, juce::String>> expected { { rig.blockOfTime (2.0), "verse" } };
    EXPECT_EQ (named (rig), expected);
    const auto text = rig.lines.joinIntoString ("\n");
    EXPECT_TRUE (text.contains ("[CUE-OVERRIDE] SKIP cue for \"Chorus\""));
    EXPECT_TRUE (text.contains ("CALLADO: en el arreglo no viene nada despues"));
}

// The missing name costs only itself: the numbers 2, 3 and 4 still follow in the bar before the
// section, and the log names the section without a sample.
TEST (CueGuide, ASectionWithoutASampleIsReportedAndItsBarIsStillCounted)
{
    GuideRig rig;
    rig.constantBeats (0.5, 4, 100);
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Solo de Guitarra", 4.0 } }));
    rig.guide.setAnnounceFullBar (true);
    rig.runSeconds (4.0);
    std::vector<juce::String> spoken;
    for (const auto& [s, k] : named (rig)) spoken.push_back (k);
    EXPECT_EQ (spoken, (std::vector<juce::String> { "2", "3", "4" }));
    EXPECT_TRUE (rig.lines.contains ("Cue File NOT FOUND for section: Solo de Guitarra"));
}

// The read position counts output samples, so a new tempo has to rescale it: 51200 samples at 120
// bpm and 25600 at 240 bpm are the same song time.
TEST (CueGuide, DoubleTempoHalvesThePositionSoTheSongTimeStays)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 } }));
    rig.run (100);
    ASSERT_EQ (rig.guide.getNextReadPosition(), 100 * 512);
    rig.guide.setBpm (240.0);
    EXPECT_EQ (rig.guide.getNextReadPosition(), 50 * 512);
    // Emptied so that the onsets below are counted from the rescaled position 25600.
    rig.captured.clear();
    rig.runSeconds (1.5);
    // song time 2.0 s is now output sample 48000; blocks run on from 25600
    ASSERT_EQ (named (rig).size(), size_t (1));
    // The point is 22400 samples ahead, which is 43.75 blocks, so the name begins at 43 x 512 =
    // 22016.
    EXPECT_EQ (named (rig)[0].first, (48000 - 25600) / 512 * 512);
}

// Fifty blocks while not audible and fifty during a count-in leave the read position at 0, so the
// guide starts from the same place once it is let in.
TEST (CueGuide, StoppedOrCountingInTheGuideIsSilentAndDoesNotMove)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 2.0 } }));
    rig.audible = false;
    rig.run (50);
    rig.audible = true;
    rig.countingIn = true;
    rig.run (50);
    EXPECT_EQ (rig.guide.getNextReadPosition(), 0);
    for (float v : rig.captured) ASSERT_EQ (v, 0.0f);
}

// The guide knows its rate before the library arrives with rate 0, so publication has to resample:
// 2205 samples at 22050 become 4800 at 48000, and the result carries 16 samples more.
TEST (CueGuide, ALibraryBuiltBeforeTheDeviceHadARateIsResampledAtPublication)
{
    CueAudioSource guide;
    guide.prepareToPlay (512, 48000.0);
    CueAudioSource::BibliotecaDeVoces lib;
    auto b = std::make_shared<juce::AudioBuffer<float>> (1, 2205);
    b->clear();
    // The native entry keeps the buffer together with its rate. That is what allows a later change
    // of device rate to start again from the source, giving 4410 + 16 at 44100.
    lib.nativas["verse"] = { b, 22050.0 };
    lib.aLaSalida["verse"] = b;   // built with no device rate
    lib.rate = 0.0;
    guide.publicarCueSamples (std::move (lib));
    const auto voices = guide.copiarVocesParaLaCuenta();
    ASSERT_EQ (voices.count ("verse"), size_t (1));
    EXPECT_EQ (voices.at ("verse").getNumSamples(), 4800 + 16);

    guide.prepareToPlay (512, 44100.0);   // a new device rate resamples from the native buffers
    EXPECT_EQ (guide.copiarVocesParaLaCuenta().at ("verse").getNumSamples(), 4410 + 16);
}

/** Holds the guide's lock as the message thread would while it swaps a table. */
struct CueAudioSourceLockForTests
{
    // The lock is held for as long as this object lives, so it belongs in a scope of its own
    // around the blocks that are meant to miss it.
    explicit CueAudioSourceLockForTests (CueAudioSource& g) : guide (g) { guide.lock.enter(); }
    ~CueAudioSourceLockForTests() { guide.lock.exit(); }
    CueAudioSource& guide;
};

TEST (CueGuide, APointInsideABlockThatMissedTheLockIsSpokenLateInTheNextAndTheClockDoesNotDrift)
{
    GuideRig rig;
    rig.guide.setSections (GuideRig::sectionsJson ({ { "Verse", 4.0 } }));
    // The point at sample 96000 lies in block 187 (187 x 512 = 95744), so 187 blocks run normally
    // before it.
    const auto skipped = rig.blockOfTime (2.0) / rig.blockSize;   // the block that holds the point
    rig.run ((int) skipped);
    {
        // The inner scope frees the lock after a single block; the ten blocks that follow take it
        // again.
        const CueAudioSourceLockForTests held (rig.guide);
        rig.run (1);
    }
    EXPECT_EQ (rig.guide.skippedBlocks.load(), 1);
    rig.run (10);
    // The missed block still counts: 187 + 1 + 10 = 198 blocks, or 101376 samples. If it did not,
    // the guide would lag behind the music from then on.
    EXPECT_EQ (rig.guide.getNextReadPosition(), (skipped + 11) * rig.blockSize);
    // The name comes one block late, at 188 x 512 = 96256, and is not lost, although its point is
    // already behind when that block begins.
    const std::vector<std::pair<juce::int64, juce::String>> expected { { (skipped + 1) * rig.blockSize, "verse" } };
    EXPECT_EQ (named (rig), expected);
}
