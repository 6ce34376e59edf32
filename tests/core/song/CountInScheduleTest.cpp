/*
 * Pins down the timing and wording of a song's count-in: which key falls on each beat, how long
 * the count lasts, which subdivision ticks go between the beats and which metre is counted.
 * Further groups cover recognising count sections by name, choosing the first real section, and
 * deciding when an announcement or a seek still applies. Most groups feed rows of a table through
 * one parameterised test, whose row name labels the failures. The tests call free functions and
 * share nothing but constants and small builders, so they can run in any order.
 */
#include "core/song/CountInSchedule.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvantix::state;
using corvantix::timing::TimeSignature;

namespace corvantix::state
{
    // GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the
    // namespace of CountInBeat rather than in the anonymous one below. A failed comparison then
    // prints beats such as {"K" 2 downbeat} instead of raw bytes.
    void PrintTo (const CountInBeat& b, std::ostream* os)
    {
        *os << "{\"" << b.key << "\" " << b.time << (b.isDownbeat ? " downbeat}" : "}");
    }
}

namespace
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();

    // A schedule written as keys ("." for silent, "K" for the caller's key), a unit length and
    // the units that open a counted bar.
    std::vector<CountInBeat> expectBeats (std::vector<const char*> keys, double unit, std::vector<int> downbeats)
    {
        std::vector<CountInBeat> beats;
        for (std::size_t i = 0; i < keys.size(); ++i)
        {
            const std::string k = keys[i];
            // Each time is index times unit rather than a running sum, so rounding errors do not
            // pile up along the list. With a unit of 0.5, the keys 1 . 2 . put the "2" at index 2,
            // which is 1.0 s. A silent beat still takes an entry, with an empty key.
            beats.push_back ({ k == "." ? "" : k, static_cast<double> (i) * unit,
                               std::find (downbeats.begin(), downbeats.end(), static_cast<int> (i)) != downbeats.end() });
        }
        return beats;
    }
}

//==============================================================================
struct ScheduleRow
{
    const char* name;
    double bpm;
    int n, d, bars;
    // One entry per unit of the whole count, silent units included, because the expected duration
    // is taken from this size.
    std::vector<const char*> keys;
    // Seconds between two neighbouring entries of keys.
    double unit;
    // Zero-based indices into keys, not spoken numbers: { 0, 4 } marks the first and fifth
    // entries.
    std::vector<int> downbeats;
};

class CountInSchedules : public ::testing::TestWithParam<ScheduleRow> {};

TEST_P (CountInSchedules, SpeakTheRuleOfTheMetre)
{
    const auto& r = GetParam();
    const auto schedule = buildCountInSchedule (r.bpm, r.n, r.d, "K", r.bars);
    EXPECT_EQ (schedule.beats, expectBeats (r.keys, r.unit, r.downbeats)) << r.name;
    // Silent units count towards the length. The 4/4 two-bar row has 8 entries of 0.5 s, so it
    // must last 4 s.
    EXPECT_DOUBLE_EQ (schedule.totalDuration, static_cast<double> (r.keys.size()) * r.unit) << r.name;
    // The duration can also be asked for without building a schedule, and both answers have to
    // agree for the same metre and bar count.
    EXPECT_DOUBLE_EQ (calculateCountInDuration (r.bpm, r.n, r.d, r.bars), schedule.totalDuration) << r.name;
}

// The tempo counts quarter notes: at 120 bpm a quarter lasts 0.5 s, an eighth 0.25 s, a half 1.0 s
// and a dotted quarter 3 x 0.25 = 0.75 s. A two-bar count leads in with a sparser or shorter bar
// and then speaks the last one in full, with the caller's key in place of its "1". The lead-in
// need not be as long as the metre's own bar: 7/8 gets 4 units and then 7, so its second downbeat
// is index 4 and the count lasts 11 x 0.25 = 2.75 s.
INSTANTIATE_TEST_SUITE_P (Metres, CountInSchedules, ::testing::Values (
    ScheduleRow { "4/4 one bar", 120, 4, 4, 1, { "K", "2", "3", "4" }, 0.5, { 0 } },
    ScheduleRow { "4/4 two bars", 120, 4, 4, 2, { "1", ".", "2", ".", "K", "2", "3", "4" }, 0.5, { 0, 4 } },
    ScheduleRow { "a bar count of 0 means two", 120, 4, 4, 0, { "1", ".", "2", ".", "K", "2", "3", "4" }, 0.5, { 0, 4 } },
    ScheduleRow { "a bar count of 3 means two", 120, 4, 4, 3, { "1", ".", "2", ".", "K", "2", "3", "4" }, 0.5, { 0, 4 } },
    ScheduleRow { "6/8 one bar", 120, 6, 8, 1, { "K", "2", "3", "4", "5", "6" }, 0.25, { 0 } },
    ScheduleRow { "6/8 two bars", 120, 6, 8, 2, { "1", ".", ".", "2", ".", ".", "K", "2", "3", "4", "5", "6" }, 0.25, { 0, 6 } },
    ScheduleRow { "6/4 two bars", 120, 6, 4, 2, { "1", ".", ".", "2", ".", ".", "K", "2", "3", "4", "5", "6" }, 0.5, { 0, 6 } },
    ScheduleRow { "3/4 two bars", 90, 3, 4, 2, { "1", "2", "3", "K", "2", "3" }, 60.0 / 90.0, { 0, 3 } },
    ScheduleRow { "3/8 one bar", 120, 3, 8, 1, { "K", "2", "3" }, 0.25, { 0 } },
    ScheduleRow { "9/8 one bar in dotted quarters", 120, 9, 8, 1, { "K", "2", "3" }, 0.75, { 0 } },
    ScheduleRow { "9/8 two bars", 120, 9, 8, 2, { "1", "2", "3", "K", "2", "3" }, 0.75, { 0, 3 } },
    ScheduleRow { "2/4 one bar speaks four over two bars", 120, 2, 4, 1, { "K", "2", "3", "4" }, 0.5, { 0 } },
    ScheduleRow { "2/4 two bars", 120, 2, 4, 2, { "1", ".", "2", ".", "K", "2", "3", "4" }, 0.5, { 0, 4 } },
    ScheduleRow { "12/8 one bar", 120, 12, 8, 1, { "K", "2", "3", "4" }, 0.75, { 0 } },
    ScheduleRow { "15/8 two bars", 120, 15, 8, 2, { "1", ".", "2", ".", "K", "2", "3", "4", "5" }, 0.75, { 0, 4 } },
    ScheduleRow { "5/4 two bars", 120, 5, 4, 2, { "1", ".", "2", ".", "K", "2", "3", "4", "5" }, 0.5, { 0, 4 } },
    ScheduleRow { "7/8 two bars", 120, 7, 8, 2, { "1", ".", "2", ".", "K", "2", "3", "4", "5", "6", "7" }, 0.25, { 0, 4 } },
    ScheduleRow { "2/2 two bars", 120, 2, 2, 2, { "1", ".", "2", ".", "K", "2" }, 1.0, { 0, 4 } },
    ScheduleRow { "6/16 follows the general rule", 120, 6, 16, 2,
                  { "1", ".", "2", ".", "K", "2", "3", "4", "5", "6" }, 0.125, { 0, 4 } },
    ScheduleRow { "3/16 follows the general rule", 120, 3, 16, 2, { "1", ".", "2", ".", "K", "2", "3" }, 0.125, { 0, 4 } },
    ScheduleRow { "1/4 two bars", 120, 1, 4, 2, { "1", ".", "2", ".", "K" }, 0.5, { 0, 4 } }),
    corvantix::testing::RowName {});

TEST (CountInSchedule, AnEmptyKeyLeavesTheLastDownbeatSilentButMarked)
{
    const auto schedule = buildCountInSchedule (120, 4, 4, "", 2);
    // Stops the test here if the size is wrong, since the lines below index into the beats.
    ASSERT_EQ (schedule.beats.size(), 8u);
    // The second bar opens at index 4, which is 4 x 0.5 = 2.0 s. An empty key takes away the word
    // but neither the beat nor its downbeat flag.
    EXPECT_EQ (schedule.beats[4], (CountInBeat { "", 2.0, true }));
    // The lead-in bar speaks its own "1", which does not depend on the caller's key.
    EXPECT_EQ (schedule.beats[0], (CountInBeat { "1", 0.0, true }));
}

struct InvalidCountRow { const char* name; double bpm; int n, d; };

class InvalidCounts : public ::testing::TestWithParam<InvalidCountRow> {};

TEST_P (InvalidCounts, GiveNoBeatsAndNoDuration)
{
    const auto& r = GetParam();
    const auto schedule = buildCountInSchedule (r.bpm, r.n, r.d, "K", 2);
    EXPECT_TRUE (schedule.beats.empty()) << r.name;
    // An exact comparison with zero also rejects NaN, which would otherwise slip out of a division
    // by a bad tempo.
    EXPECT_EQ (schedule.totalDuration, 0.0) << r.name;
    EXPECT_EQ (calculateCountInDuration (r.bpm, r.n, r.d, 2), 0.0) << r.name;
}

// Each row spoils one input and leaves the others valid, so a failure points at a single guard.
// The last row has a positive numerator that is far too large, which must give an empty schedule
// rather than an attempt to build billions of beats.
INSTANTIATE_TEST_SUITE_P (Rows, InvalidCounts, ::testing::Values (
    InvalidCountRow { "zero tempo", 0, 4, 4 },
    InvalidCountRow { "negative tempo", -120, 4, 4 },
    InvalidCountRow { "NaN tempo", kNaN, 4, 4 },
    InvalidCountRow { "infinite tempo", kInf, 4, 4 },
    InvalidCountRow { "no numerator", 120, 0, 4 },
    InvalidCountRow { "negative denominator", 120, 4, -4 },
    InvalidCountRow { "a bar too long to count", 120, std::numeric_limits<int>::max(), 4 }),
    corvantix::testing::RowName {});

//==============================================================================
namespace
{
    // Lets a test write its expected ticks as (time, kind) pairs. In the tests here kind 2 marks
    // an eighth and kind 3 a sixteenth.
    std::vector<CountInSubTick> ticks (std::vector<std::pair<double, int>> rows)
    {
        std::vector<CountInSubTick> out;
        for (const auto& [t, kind] : rows)
            out.push_back ({ t, kind });
        return out;
    }

    void expectTicks (const std::vector<CountInSubTick>& actual, const std::vector<CountInSubTick>& expected)
    {
        // A fatal assertion needs a function returning void, and it leaves this helper only, so
        // the calling test carries on. It also keeps the loop from reading past the end of the
        // shorter list.
        ASSERT_EQ (actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); ++i)
        {
            // The times come from different sums and products on each side, so they may differ in
            // the last bits.
            EXPECT_NEAR (actual[i].time, expected[i].time, 1e-12) << i;
            EXPECT_EQ (actual[i].kind, expected[i].kind) << i;
        }
    }

    // The beats of one 4/4 bar at 120 bpm, which lasts 2.0 s.
    const std::vector<double> fourBeats { 0.0, 0.5, 1.0, 1.5 };
}

TEST (CountInTicks, SimpleMetresGetEighthsAndSixteenthsBetweenTheBeats)
{
    std::vector<std::pair<double, int>> both;
    // Walks the four beats and places ticks at a quarter, a half and three quarters of each. Beat
    // h = 1 with f = 0.75 gives 0.5 + 0.375 = 0.875 s, kind 3. The beat itself gets no tick, so 4
    // x 3 = 12 ticks are expected.
    for (int h = 0; h < 4; ++h)
        for (const auto& [f, k] : std::vector<std::pair<double, int>> { { 0.25, 3 }, { 0.5, 2 }, { 0.75, 3 } })
            both.push_back ({ 0.5 * h + 0.5 * f, k });

    expectTicks (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 2.0, true, true), ticks (both));
    // A duration slightly short of four beats must still fill the fourth one. 1.99 / 0.5 is 3.98,
    // and cutting that down to 3 would lose the ticks at 1.625, 1.75 and 1.875 s.
    expectTicks (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 1.99, true, true), ticks (both));
    expectTicks (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 2.0, true, false),
                 ticks ({ { 0.25, 2 }, { 0.75, 2 }, { 1.25, 2 }, { 1.75, 2 } }));

    // With eighths off, the middle of each beat stays empty instead of turning into a sixteenth,
    // which leaves two ticks per beat and 8 in total.
    const auto sixteenths = buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 2.0, false, true);
    EXPECT_EQ (sixteenths.size(), 8u);
    for (const auto& t : sixteenths)
        EXPECT_EQ (t.kind, 3);
}

TEST (CountInTicks, ABeatOnATickSuppressesIt)
{
    // The beat times are deliberately out of order and include a NaN, and neither may disturb the
    // result. Eighths would fall at 0.25, 0.75, 1.25 and 1.75 s; the beat at 0.25 removes the
    // first.
    const auto t = buildCountInSubdivisionTicks (120, 4, 4, { 1.5, 0.0, 0.25, 1.0, kNaN, 0.5 }, 2.0, true, false);
    expectTicks (t, ticks ({ { 0.75, 2 }, { 1.25, 2 }, { 1.75, 2 } }));
}

TEST (CountInTicks, CompoundMetresDivideTheDottedQuarter)
{
    const std::vector<double> units { 0.0, 0.75, 1.5, 2.25 };
    // In 12/8 the unit is the dotted quarter of 0.75 s, split into six sixteenths of 0.125 s. The
    // first of the six is the beat itself, so 5 ticks remain per unit and 4 x 5 = 20 altogether.
    const auto t = buildCountInSubdivisionTicks (120, 12, 8, units, 3.0, true, true);
    ASSERT_EQ (t.size(), 20u);
    for (std::size_t i = 0; i < t.size(); ++i)
    {
        // The integer division picks the unit and the remainder the tick within it. For i = 6 that
        // is unit 1, row 2: 0.75 + 0.25 = 1.0 s, an eighth, since 6 % 5 is 1.
        const auto h = static_cast<double> (i / 5);
        const auto row = static_cast<double> (i % 5 + 1);
        EXPECT_NEAR (t[i].time, 0.75 * h + 0.125 * row, 1e-12) << i;
        EXPECT_EQ (t[i].kind, (i % 5 == 1 || i % 5 == 3) ? 2 : 3) << "eighths at 1/3 and 2/3: " << i;
    }

    // The size tells the two readings apart. Six eighth units with one middle tick each give 6,
    // while two dotted quarters with two eighths each would give 4.
    EXPECT_EQ (buildCountInSubdivisionTicks (120, 6, 8, {}, 1.5, true, false).size(), 6u) << "6/8 counts eighths singly";
    // Here 2.25 s holds three dotted quarters with two inner eighths each, so 6. Counted in single
    // eighths it would be 9.
    EXPECT_EQ (buildCountInSubdivisionTicks (120, 9, 8, {}, 2.25, true, false).size(), 6u) << "9/8 is compound";
}

TEST (CountInTicks, NothingToTickGivesNothing)
{
    EXPECT_TRUE (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 2.0, false, false).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, 0.0, true, true).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (120, 4, 4, fourBeats, kNaN, true, true).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (0, 4, 4, fourBeats, 2.0, true, true).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (120, 0, 4, fourBeats, 2.0, true, true).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (120, 4, 0, fourBeats, 2.0, true, true).empty());
    EXPECT_TRUE (buildCountInSubdivisionTicks (kInf, 4, 4, fourBeats, 2.0, true, true).empty());
    // Both kinds of tick make three per beat, so the limit is 65536 beats' worth. Without a bound
    // this duration would ask for about 2e300 beats.
    EXPECT_LE (buildCountInSubdivisionTicks (120, 4, 4, {}, 1e300, true, true).size(), 3u * 65536u)
        << "an absurd duration is bounded";
}

//==============================================================================
struct MetreRow { const char* name; int n, d; TimeSignature counted; OrigenDelCompas origin; const char* text; };

class CountMetre : public ::testing::TestWithParam<MetreRow> {};

TEST_P (CountMetre, IsTheMetreAnEquivalentOrFourFour)
{
    const auto& r = GetParam();
    const auto [metre, origin] = resolverCompasDeCuenta (r.n, r.d);
    EXPECT_EQ (metre, r.counted) << r.name;
    EXPECT_EQ (origin, r.origin) << r.name;
    EXPECT_EQ (textoDe (origin), r.text) << r.name;
}

// A listed metre comes back unchanged. An equivalent may keep its numerator, as 6/16 becomes 6/8
// and 3/2 becomes 3/4, or change it, as 2/2 becomes 4/4. Anything else falls back to 4/4, zero
// parts included, so the caller gets a countable metre even for bad input.
INSTANTIATE_TEST_SUITE_P (Rows, CountMetre, ::testing::Values (
    MetreRow { "4/4", 4, 4, { 4, 4 }, OrigenDelCompas::Lista, "lista" },
    MetreRow { "12/8", 12, 8, { 12, 8 }, OrigenDelCompas::Lista, "lista" },
    MetreRow { "5/8", 5, 8, { 5, 8 }, OrigenDelCompas::Lista, "lista" },
    MetreRow { "6/16", 6, 16, { 6, 8 }, OrigenDelCompas::Equivalente, "equivalente" },
    MetreRow { "2/2", 2, 2, { 4, 4 }, OrigenDelCompas::Equivalente, "equivalente" },
    MetreRow { "3/2", 3, 2, { 3, 4 }, OrigenDelCompas::Equivalente, "equivalente" },
    MetreRow { "12/16", 12, 16, { 12, 8 }, OrigenDelCompas::Equivalente, "equivalente" },
    MetreRow { "9/4", 9, 4, { 4, 4 }, OrigenDelCompas::Respaldo, "respaldo" },
    MetreRow { "11/8", 11, 8, { 4, 4 }, OrigenDelCompas::Respaldo, "respaldo" },
    MetreRow { "0/4", 0, 4, { 4, 4 }, OrigenDelCompas::Respaldo, "respaldo" },
    MetreRow { "4/0", 4, 0, { 4, 4 }, OrigenDelCompas::Respaldo, "respaldo" }), corvantix::testing::RowName {});

TEST (CountMetre, UnknownOriginsReadAsFallback)
{
    // The cast makes a value outside the enumerators that the table uses, and the text must still
    // be a defined one.
    EXPECT_EQ (textoDe (static_cast<OrigenDelCompas> (7)), "respaldo");
}

//==============================================================================
struct NameRow { const char* name; bool isCount; };

class CountSectionNames : public ::testing::TestWithParam<NameRow> {};

TEST_P (CountSectionNames, AreRecognisedWhateverTheCaseAndBlanks)
{
    const auto& r = GetParam();
    // The quotes make leading and trailing blanks visible in a failure message.
    EXPECT_EQ (isCountSection (r.name), r.isCount) << '"' << r.name << '"';
}

// Case and outer whitespace, tabs and line ends included, are ignored. Between the two words a
// single blank, an underscore or nothing is accepted. A hyphen, a double blank or any further text
// makes it an ordinary section, and so does a name that is blank altogether.
INSTANTIATE_TEST_SUITE_P (Rows, CountSectionNames, ::testing::Values (
    NameRow { "Count Off", true },
    NameRow { "  Count Off\t", true },
    NameRow { "\n cuenta inicial \r", true },
    NameRow { "CUENTA_INICIAL", true },
    NameRow { "count_off", true },
    NameRow { "CountOff", true },
    NameRow { "Count-Off", false },
    NameRow { "Count  Off", false },
    NameRow { "Count Off 2", false },
    NameRow { "Intro", false },
    NameRow { "", false },
    NameRow { "   ", false }), corvantix::testing::RowName {});

TEST (CountSections, TheFirstRealSectionPrefersTheGivenIds)
{
    // Count sections stand at indices 0 and 3, and the id "b" occurs twice, so the results below
    // also show which duplicate wins.
    const std::vector<CountInSection> sections {
        { "c", "Count Off" }, { "a", "Intro" }, { "b", "Verso" }, { "d", "cuenta inicial" }, { "b", "Verso bis" } };

    // The result is an index into the sections. Without ids it is the first section that is not a
    // count.
    EXPECT_EQ (findFirstRealSection (sections, {}), 1u);
    EXPECT_EQ (findFirstRealSection (sections, { "b" }), 2u);
    // "d" is a count section and "missing" matches nothing, so the search moves on to "b" and
    // takes index 2, the earlier of its two sections.
    EXPECT_EQ (findFirstRealSection (sections, { "d", "missing", "b" }), 2u) << "a count section is never chosen by id";
    // When the given ids lead to no real section, the choice falls back to the first real one.
    EXPECT_EQ (findFirstRealSection (sections, { "c" }), 1u);
    // With nothing but count sections there is no result, even if an id matches.
    EXPECT_FALSE (findFirstRealSection ({ { "c", "count off" } }, { "c" }).has_value());
    EXPECT_FALSE (findFirstRealSection ({}, { "c" }).has_value());
}

TEST (CountAnnouncements, VoiceKeysOfDigitsAreCountNumbers)
{
    EXPECT_FALSE (isRegionAnnounceVoiceKey (""));
    EXPECT_FALSE (isRegionAnnounceVoiceKey ("1"));
    EXPECT_FALSE (isRegionAnnounceVoiceKey ("12"));
    EXPECT_TRUE (isRegionAnnounceVoiceKey ("coro"));
    EXPECT_TRUE (isRegionAnnounceVoiceKey ("coro_2"));
    // The trailing blank means the key is no longer made of digits alone, so it is treated as a
    // voice key.
    EXPECT_TRUE (isRegionAnnounceVoiceKey ("1 "));
}

TEST (CountAnnouncements, StandOnlyWhileTheSongGoesOnLinearly)
{
    // The linear flag matters in the rows where something is queued: the announcement stands if
    // that jump is linear and falls if it is not.
    struct Row { bool looping, repeating, queued, linear, valid; };
    // Looping or repeating spoils the announcement even where the linear flag is set, as the last
    // two rows show.
    for (const auto& r : { Row { false, false, false, false, true }, Row { false, false, true, true, true },
                           Row { false, false, true, false, false }, Row { true, false, false, false, false },
                           Row { false, true, false, true, false }, Row { true, true, true, true, false } })
        EXPECT_EQ (regionAnnouncementStillValid (r.looping, r.repeating, r.queued, r.linear), r.valid)
            << r.looping << r.repeating << r.queued << r.linear;
}

struct SeekRow { const char* name; double target, start, end; bool back; };

class SeekIntoCount : public ::testing::TestWithParam<SeekRow> {};

TEST_P (SeekIntoCount, AllowsFiftyMillisecondsAtEachEdge)
{
    const auto& r = GetParam();
    // Both tolerances shift the window earlier. For a region from 10 to 20 s, 9.96 counts as
    // inside, while 19.96 already belongs to what follows.
    EXPECT_EQ (seekVuelveALaRegionDeCuenta (r.target, r.start, r.end), r.back) << r.name;
}

// A region with a negative start, no length or a NaN edge takes in no target, and a NaN target is
// in no region.
INSTANTIATE_TEST_SUITE_P (Rows, SeekIntoCount, ::testing::Values (
    SeekRow { "just before the start", 9.96, 10, 20, true },
    SeekRow { "too far before", 9.9, 10, 20, false },
    SeekRow { "inside", 15, 10, 20, true },
    SeekRow { "within 50 ms of the end", 19.96, 10, 20, false },
    SeekRow { "negative start", 0, -1, 20, false },
    SeekRow { "empty region", 10, 10, 10, false },
    SeekRow { "NaN target", kNaN, 10, 20, false },
    SeekRow { "NaN start", 15, kNaN, 20, false },
    SeekRow { "NaN end", 10, 10, kNaN, false }), corvantix::testing::RowName {});
