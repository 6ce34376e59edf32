/*
 * Checks which automation values are in force at a moment of a song. On a plain timeline, the cues
 * up to that moment are applied in order over a base state, with some controls ramping over a
 * number of beats. With an active song map, sections can repeat, be trimmed or be missing, and
 * audio can play outside them, so the result depends on what was heard on the way to the current
 * entry and on how long ago it sounded. The small builders below keep the cases short, and one
 * timeline of three 10 s sections serves most of the map tests.
 */
#include "core/song/Automation.h"

#include "NumberedIds.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace automation
{

using namespace corvantix::automation;

namespace
{
    using corvantix::testing::numbered;

    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    // The id is made from the time alone, so two cues at the same time share it. Zero beats means
    // no ramp, and an empty aparicion leaves the cue open to any appearance of its section.
    Cue cue (double time, std::vector<Action> actions, double beats = 0.0, std::string aparicion = "")
    {
        return { std::string ("c") + std::to_string (time), time, beats, std::move (actions), std::move (aparicion) };
    }

    Action vol (std::string target, double db) { return { std::move (target), "volume", db }; }
    Action set (std::string target, std::string control, AutomationValue v) { return { std::move (target), std::move (control), std::move (v) }; }

    // Returns NaN when the key is absent or holds a boolean or a text. NaN equals nothing, so a
    // comparison with an expected number then fails instead of passing by chance.
    double number (const StateMap& s, const std::string& key)
    {
        const auto it = s.find (key);
        if (it == s.end() || ! std::holds_alternative<double> (it->second))
            return kNaN;
        return std::get<double> (it->second);
    }

    // Puts the arguments in the order the tests vary them, with the map ahead of the tempo. At the
    // default 120 bpm a beat lasts half a second, which the ramp lengths below rely on.
    StateMap resolve (const std::vector<Cue>& cues, double t, const SongMapContext& map = {}, double bpm = 120,
                      const StateMap& base = {}, const std::vector<Override>& overrides = {})
    {
        return resolveAutomationAtTime (cues, t, bpm, base, overrides, map);
    }

    // verse 0..10, chorus 10..20, bridge 20..30 on the timeline.
    std::vector<Section> sections() { return { { "verse", 0, 10 }, { "chorus", 10, 10 }, { "bridge", 20, 10 } }; }

    // The index is the entry said to be playing, counted from 0. The sections are the same in each
    // map built here; only the entries and gaps differ.
    SongMapContext songMap (std::vector<Entry> entries, int index, std::vector<TramoSinSeccion> gaps = {})
    {
        return { true, index, std::move (entries), sections(), std::move (gaps) };
    }

    Entry entry (std::string id, std::string section, bool own = false, double trimStart = 0, double trimEnd = 0)
    {
        return { std::move (section), trimStart, trimEnd, std::move (id), own };
    }
}

//==============================================================================
TEST (AutomationResolution, KeysAreTargetColonControl)
{
    EXPECT_EQ (keyOf ("click", "mute"), "click:mute");
    // Nothing is escaped: a colon in the target stays as it is, and an empty control still leaves
    // the separator at the end.
    EXPECT_EQ (keyOf ("a:b", ""), "a:b:");
}

TEST (AutomationResolution, WithoutATempoTheBaseStateComesBackWhole)
{
    const StateMap base { { "t1:volume", -3.0 }, { "click:mute", true } };
    const std::vector<Override> overrides { { "t1", "volume" } };
    // The overridden t1:volume stays in the result too. With no usable tempo the base state is
    // returned before cues or overrides are looked at.
    for (const double bpm : { 0.0, -120.0, kNaN })
        EXPECT_EQ (resolve ({ cue (0, { vol ("t1", -12) }) }, 5, {}, bpm, base, overrides), base) << bpm;
}

TEST (AutomationResolution, PlainTimelineAppliesEarlierCuesInOrder)
{
    const std::vector<Cue> cues { cue (1, { vol ("t1", -6), set ("t1", "mute", true) }), cue (5, { vol ("t1", -9) }),
                                  cue (5, { set ("t1", "mute", false) }), cue (8, { vol ("t1", 3) }) };
    const auto at5 = resolve (cues, 5);
    EXPECT_EQ (number (at5, "t1:volume"), -9) << "a cue exactly at the time applies";
    EXPECT_EQ (at5.at ("t1:mute"), AutomationValue { false });
    EXPECT_EQ (number (resolve (cues, 4.999), "t1:volume"), -6);
    EXPECT_TRUE (resolve (cues, 0.5).empty());
    EXPECT_TRUE (resolve (cues, kNaN).empty()) << "a moment that is not a number has heard no cue";
}

// hasBase tells a base value of 0 from no base value at all, which matters for controls whose
// resting value is not 0. after is in seconds from the cue, which sits at 10 s.
struct RampRow { const char* name; std::string control; double baseValue; bool hasBase; double target, beats, bpm, after, expected; };
class AutomationRamps : public ::testing::TestWithParam<RampRow> {};

TEST_P (AutomationRamps, RampLinearlyInBeats)
{
    const auto& r = GetParam();
    StateMap base;
    if (r.hasBase)
        base["t1:" + r.control] = r.baseValue;
    const auto s = resolve ({ cue (10, { { "t1", r.control, r.target } }, r.beats) }, 10 + r.after, {}, r.bpm, base);
    EXPECT_DOUBLE_EQ (number (s, "t1:" + r.control), r.expected) << r.name;
}

// A ramp lasts beats * 60 / bpm seconds, so 4 beats at 120 take 2 s. The lpf row runs 1.5 s of 2
// s: 20000 + (0 - 20000) * 0.75 = 5000. The hpf row is halfway from 20 to 1020, at 520. An
// infinite tempo makes the length 0, so the target holds at once.
INSTANTIATE_TEST_SUITE_P (Rows, AutomationRamps, ::testing::Values (
    RampRow { "volume halfway", "volume", 0, true, -12, 4, 120, 1.0, -6 },
    RampRow { "volume done", "volume", 0, true, -12, 4, 120, 2.0, -12 },
    RampRow { "volume long after", "volume", 0, true, -12, 4, 120, 50, -12 },
    RampRow { "volume at its start", "volume", 0, true, -12, 4, 120, 0, 0 },
    RampRow { "volume without a base starts at 0 dB", "volume", 0, false, -12, 4, 120, 1.0, -6 },
    RampRow { "volume from a base of -20", "volume", -20, true, 0, 2, 60, 1.0, -10 },
    RampRow { "hpf without a base starts at 20", "hpf", 0, false, 1020, 2, 60, 1.0, 520 },
    RampRow { "lpf without a base starts at 20000", "lpf", 0, false, 0, 2, 60, 1.5, 5000 },
    RampRow { "no transition applies at once", "volume", 0, true, -12, 0, 120, 0, -12 },
    RampRow { "negative transition applies at once", "volume", 0, true, -12, -3, 120, 0, -12 },
    RampRow { "an infinite tempo finishes every ramp", "volume", 0, true, -12, 4, kInf, 0, -12 },
    RampRow { "other controls never ramp", "pan", 0, true, 0.5, 4, 120, 0.1, 0.5 }), corvantix::testing::RowName {});

TEST (AutomationResolution, RampsStartFromTheValueInForce)
{
    // A second ramp on the same key starts where the first left off.
    const std::vector<Cue> cues { cue (0, { vol ("t1", -12) }, 4), cue (1, { vol ("t1", 0) }, 4) };
    // Both ramps last 2 s. At 2 s the first has reached -12 and the second is halfway from there
    // to 0, at -6. Starting from the -6 that the first ramp had at 1 s would give -3.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 2), "t1:volume"), -6) << "from -12, not from the rest value";
}

TEST (AutomationResolution, NonNumericRampTargetsAndBooleansApplyAsGiven)
{
    // 8 beats are 4 s, so at 1 s the volume ramp is still running. A text gives it no number to
    // move toward, so it stays at its starting value of 0 until the ramp ends, and only then does
    // the text appear.
    const auto s = resolve ({ cue (0, { set ("t1", "mute", true), set ("t1", "volume", std::string ("loud")) }, 8) }, 1);
    EXPECT_EQ (s.at ("t1:mute"), AutomationValue { true }) << "a boolean with a transition applies at once";
    EXPECT_DOUBLE_EQ (number (s, "t1:volume"), 0.0) << "a text target ramps from its start to itself";
    EXPECT_EQ (resolve ({ cue (0, { set ("t1", "volume", std::string ("loud")) }, 8) }, 100).at ("t1:volume"),
               AutomationValue { std::string ("loud") }) << "a finished ramp takes the action's value unchanged";
}

TEST (AutomationResolution, OverriddenKeysNeverAppear)
{
    const StateMap base { { "t1:volume", -3.0 }, { "t2:volume", 0.0 } };
    // The override takes out the key from both sources: the base value of -3 and the cue's -6 are
    // gone, and the key is missing rather than reset.
    const auto s = resolve ({ cue (0, { vol ("t1", -6), vol ("t2", -6) }) }, 1, {}, 120, base, { { "t1", "volume" } });
    EXPECT_EQ (s.count ("t1:volume"), 0u);
    EXPECT_EQ (number (s, "t2:volume"), -6);
}

//==============================================================================
TEST (AutomationSongMap, EntryRangesAndStretches)
{
    double s = 0, e = 0;
    // The chorus spans 10 to 20, so trims of 1 and 2 leave 11 to 18. For the verse below, 6 + 4
    // uses up all 10 s, which counts as no range.
    EXPECT_TRUE (rangoDeLaEntrada (entry ("e", "chorus", false, 1, 2), sections(), s, e));
    EXPECT_EQ (s, 11);
    EXPECT_EQ (e, 18);
    EXPECT_FALSE (rangoDeLaEntrada (entry ("e", "ghost"), sections(), s, e));
    EXPECT_FALSE (rangoDeLaEntrada (entry ("e", "verse", false, 6, 4), sections(), s, e)) << "trims leave nothing";

    // The first number of a stretch is the index of the entry it follows, and -1 places it before
    // the first entry. An entry can have several stretches, and they come back in the order given.
    const auto map = songMap ({ entry ("e0", "verse"), entry ("e1", "chorus") }, 0,
                              { { 0, 10, 11 }, { -1, -2, 0 }, { 0, 11, 12 } });
    EXPECT_EQ (tramosDeLaEntrada (map, 0), (std::vector<TramoSinSeccion> { { 0, 10, 11 }, { 0, 11, 12 } }));
    EXPECT_EQ (tramosDeLaEntrada (map, -1).size(), 1u);
    EXPECT_TRUE (tramosDeLaEntrada (map, 7).empty());
}

struct PlayedRow { const char* name; int from, to; double time, expected; };
class PlayedAfterEntry : public ::testing::TestWithParam<PlayedRow> {};

// The result is in seconds, counted from the end of the entry "from" to the given time inside the
// entry "to". What was left of "from" itself is not included.
TEST_P (PlayedAfterEntry, CountsWholeEntriesTheirStretchesAndTheCurrentPart)
{
    // verse, chorus trimmed by 2 at the end, a 3 s stretch after it, bridge, a missing section, verse.
    const auto map = songMap ({ entry ("e0", "verse"), entry ("e1", "chorus", false, 0, 2), entry ("e2", "bridge"),
                                entry ("e3", "ghost"), entry ("e4", "verse") },
                              0, { { 1, 40, 43 } });
    const auto& r = GetParam();
    EXPECT_DOUBLE_EQ (sonoDespuesDeLaEntrada (r.from, r.to, r.time, map), r.expected) << r.name;
}

// From entry 0 to 21 s in the bridge: 8 s of trimmed chorus, 3 s of its stretch and 1 s of bridge
// make 12. A time ahead of the current entry's start adds 0, not a negative amount. A section that
// cannot be found has no known length, so the answer is infinity, which later makes any ramp count
// as finished.
INSTANTIATE_TEST_SUITE_P (Rows, PlayedAfterEntry, ::testing::Values (
    PlayedRow { "same entry", 1, 1, 15, 0 },
    PlayedRow { "backwards", 2, 1, 15, 0 },
    PlayedRow { "into the next entry", 0, 1, 13, 3 },
    PlayedRow { "before the current entry's start counts nothing", 0, 1, 5, 0 },
    PlayedRow { "over a trimmed entry and its stretch", 0, 2, 21, 8 + 3 + 1 },
    PlayedRow { "from before the first entry", -1, 0, 4, 4 },
    PlayedRow { "over a missing section", 2, 4, 1, kInf },
    PlayedRow { "past the end of the map", 0, 99, 1, kInf }), corvantix::testing::RowName {});

TEST (AutomationSongMap, AppearanceIdsDecideWhereACueSounds)
{
    // verse (v1), chorus (c1), verse (v2, own automation), chorus (c2)
    const std::vector<Entry> entries { entry ("v1", "verse"), entry ("c1", "chorus"), entry ("v2", "verse", true), entry ("c2", "chorus") };
    // The cues at 2 and 12 belong to no single appearance, while the one at 13 belongs to c2
    // alone. Each uses its own target, so the state shows which of them were heard.
    const std::vector<Cue> cues { cue (2, { vol ("t1", -6) }), cue (12, { vol ("t2", -6) }), cue (13, { vol ("t3", -6) }, 0, "c2") };

    const auto inV1 = resolve (cues, 5, songMap (entries, 0));
    EXPECT_EQ (number (inV1, "t1:volume"), -6);

    const auto inV2 = resolve (cues, 5, songMap (entries, 2), 120, { { "t1:volume", 0.0 } });
    EXPECT_EQ (number (inV2, "t1:volume"), -6) << "heard in v1 and left in force";

    StateMap freshBase { { "t1:volume", 0.0 } };
    // With v2 as the sole entry there is no earlier verse to have heard the cue, so the base value
    // of 0 remains.
    SongMapContext onlyV2 = songMap ({ entry ("v2", "verse", true) }, 0);
    EXPECT_EQ (number (resolve (cues, 5, onlyV2, 120, freshBase), "t1:volume"), 0) << "silent in a customised verse";

    const auto inC1 = resolve (cues, 15, songMap (entries, 1));
    EXPECT_EQ (number (inC1, "t2:volume"), -6);
    EXPECT_EQ (inC1.count ("t3:volume"), 0u) << "c2's own cue does not sound in c1";

    // c2 stands alone here because, with c1 ahead of it, the shared cue would have been heard
    // there and its value would still be in force. The entry's own flag is off: the cue that names
    // c2 is enough to customise it.
    const auto inC2 = resolve (cues, 15, songMap ({ entry ("c2", "chorus") }, 0));
    EXPECT_EQ (number (inC2, "t3:volume"), -6);
    EXPECT_EQ (inC2.count ("t2:volume"), 0u) << "a cue naming c2 customises it, so the shared cue falls silent";
}

TEST (AutomationSongMap, RampRestartsInTheSecondAppearanceAndCarriesOverPlayedTime)
{
    // chorus, verse, chorus; a 4 s ramp (8 beats at 120) starts at 18 s, 2 s before the chorus ends.
    const std::vector<Entry> entries { entry ("c1", "chorus"), entry ("v1", "verse"), entry ("c2", "chorus") };
    const std::vector<Cue> cues { cue (18, { vol ("t1", -12) }, 8) };

    // 1 s of the 4 s ramp has passed: -12 * 1 / 4 = -3. In the verse below, the 2 s to the end of
    // the chorus and 1 s of verse make 3 s, hence -9.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 19, songMap (entries, 0)), "t1:volume"), -3);
    // One second into the verse: 3 s of the ramp have played, though the timeline jumped back.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 1, songMap (entries, 1)), "t1:volume"), -9);
    // In the second chorus before 18 s: the first appearance's ramp has long finished.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 15, songMap (entries, 2)), "t1:volume"), -12);
    // At 19 s of the second chorus the ramp restarts from where the value stood (-12 to -12).
    const auto restart = resolve ({ cue (12, { vol ("t1", 0) }), cue (18, { vol ("t1", -12) }, 8) }, 19, songMap (entries, 2));
    // The cue at 12 s first puts the volume back to 0, then the ramp runs for 1 s of its 4 s,
    // which gives -3.
    EXPECT_DOUBLE_EQ (number (restart, "t1:volume"), -3) << "the second appearance's own ramp is in force";
}

TEST (AutomationSongMap, AMissingSectionBetweenEntriesFinishesEveryRamp)
{
    const std::vector<Entry> entries { entry ("c1", "chorus"), entry ("g", "ghost"), entry ("v1", "verse") };
    // 80 beats are 40 s, and the 3 s that can be counted would give only -0.9. The missing section
    // makes the elapsed time infinite, so the ramp is taken as done.
    const auto s = resolve ({ cue (18, { vol ("t1", -12) }, 80) }, 1, songMap (entries, 2));
    EXPECT_DOUBLE_EQ (number (s, "t1:volume"), -12);
}

TEST (AutomationSongMap, ContextOneEntryBehindIsCaughtUp)
{
    // verse then chorus, seamless at 10 s; the context still says verse.
    const std::vector<Entry> entries { entry ("v1", "verse"), entry ("c1", "chorus") };
    const std::vector<Cue> cues { cue (10.5, { vol ("t1", -6) }) };
    // At 11 s the verse is over and the chorus begins exactly where it ended, so the resolver
    // moves on to the chorus, where the cue at 10.5 s sounds.
    EXPECT_EQ (number (resolve (cues, 11, songMap (entries, 0)), "t1:volume"), -6);

    // Without an id on the current entry, or with a gap at the seam, it is not.
    EXPECT_EQ (resolve (cues, 11, songMap ({ entry ("", "verse"), entry ("c1", "chorus") }, 0)).count ("t1:volume"), 0u);
    // A trim of 1 s ends the verse at 9 s, which no longer meets the chorus at 10 s. The verse
    // stays current, and the cue at 10.5 s lies outside it.
    EXPECT_EQ (resolve (cues, 11, songMap ({ entry ("v1", "verse", false, 0, 1), entry ("c1", "chorus") }, 0)).count ("t1:volume"), 0u);
}

TEST (AutomationSongMap, StretchesOutsideSectionsCarryTheirOwnCues)
{
    // A 4 s stretch after the verse, then the bridge.
    const std::vector<Entry> entries { entry ("v1", "verse"), entry ("b1", "bridge") };
    // The stretch follows entry 0 and runs from 10 to 14 s. Playback then jumps to 20 s, so
    // timeline distance and played time differ from here on.
    const std::vector<TramoSinSeccion> gaps { { 0, 10, 14 } };
    const std::vector<Cue> cues { cue (11, { vol ("t1", -12) }, 8), cue (12, { vol ("t2", -6) }, 0, "v1") };

    const auto inGap = resolve (cues, 12, songMap (entries, 0, gaps));
    EXPECT_DOUBLE_EQ (number (inGap, "t1:volume"), -3);
    EXPECT_EQ (inGap.count ("t2:volume"), 0u) << "a cue with an appearance id never sounds in a stretch";

    // 1 s into the bridge: 3 s of the stretch after the cue, then 1 s: 5 s of a 4 s ramp.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 21, songMap (entries, 1, gaps)), "t1:volume"), -12);
    // 16 beats are 8 s. 3 s in the stretch and 1 s in the bridge make half of that, so -6; the
    // timeline distance of 10 s would have finished the ramp.
    EXPECT_DOUBLE_EQ (number (resolve ({ cue (11, { vol ("t1", -12) }, 16) }, 21, songMap (entries, 1, gaps)), "t1:volume"), -6);
}

TEST (AutomationSongMap, PreludeBeforeTheFirstEntry)
{
    // 5 s of audio before a verse that starts at 5 s on the timeline.
    SongMapContext map { true, 0, { entry ("v1", "verse") }, { { "verse", 5, 10 } }, { { -1, 0, 5 } } };
    const std::vector<Cue> cues { cue (2, { vol ("t1", -12) }, 16) };   // an 8 s ramp

    // 1 s of the 8 s ramp gives -1.5. The index is already 0, but 3 s lies before the verse's
    // start, so the moment is looked up in the stretch marked -1.
    EXPECT_DOUBLE_EQ (number (resolve (cues, 3, map), "t1:volume"), -1.5) << "still in the prelude";
    EXPECT_EQ (resolve (cues, 1, map).count ("t1:volume"), 0u);
    EXPECT_DOUBLE_EQ (number (resolve (cues, 6, map), "t1:volume"), -6) << "3 s of prelude then 1 s of verse";

    SongMapContext noPlayable = map;
    noPlayable.entries = { entry ("x", "ghost") };
    EXPECT_TRUE (resolve (cues, 6, noPlayable).empty()) << "no entry names a section: the prelude plays nothing";
}

TEST (AutomationSongMap, MalformedMapsResolveQuietly)
{
    const std::vector<Cue> cues { cue (2, { vol ("t1", -6) }) };
    // An index outside the map must neither read past the entries nor lose the cue. The two
    // integer limits also catch arithmetic on the index that would overflow.
    for (const int index : { -5, 1000000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() })
        EXPECT_EQ (number (resolve (cues, 5, songMap ({ entry ("v1", "verse") }, index)), "t1:volume"), -6) << index;

    // The map is active, but its entry finds no section and so has no range, and the cue at 2 s is
    // not heard.
    SongMapContext noSections { true, 0, { entry ("v1", "verse") }, {}, {} };
    EXPECT_TRUE (resolve (cues, 5, noSections).empty());

    // The map lists only the chorus, so if it were used, the cue at 2 s would have no entry to
    // sound in.
    SongMapContext inactive = songMap ({ entry ("c1", "chorus") }, 0);
    inactive.active = false;
    EXPECT_EQ (number (resolve (cues, 5, inactive), "t1:volume"), -6) << "an inactive map is a plain timeline";

    EXPECT_TRUE (resolve ({ cue (kNaN, { vol ("t1", -6) }) }, 5).empty()) << "a cue at no time never sounds";
    EXPECT_TRUE (resolve ({ cue (2, {}) }, 5).empty());
}

TEST (AutomationSongMap, LongMapsResolveInOnePass)
{
    // 200,000 entries alternating verse and chorus: a walk per entry would never finish.
    std::vector<Entry> entries;
    for (int i = 0; i < 200000; ++i)
        entries.push_back (entry (numbered ("e", i), i % 2 == 0 ? "verse" : "chorus"));
    // Index 199998 is even, so a verse, and 0.5 s comes before its cue at 1 s: the value in force
    // is carried over from earlier verses. Some 2,000,000 s have played by then, against 5,000 s
    // of ramp. Summing the played time afresh for each entry would take about 20 billion steps, so
    // it has to be accumulated along the way.
    const auto s = resolve ({ cue (1, { vol ("t1", -12) }, 10000) }, 0.5, songMap (std::move (entries), 199998));
    // The ramp of 5,000 s has run through the whole map since the first verse.
    EXPECT_DOUBLE_EQ (number (s, "t1:volume"), -12);
}

} // namespace automation
