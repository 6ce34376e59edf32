/*
 * Checks when automation silences the click, in two settings. On the song timeline,
 * computeClickMuteWindow returns the one silence that holds the given time or comes next, first
 * from cues alone and then limited to the stretch the song map plays without a jump. Inside a
 * click box, computeClickBoxMuteWindows returns every silent span as offsets from the box's start.
 * Both apply the same mute, solo and override rules.
 */
#include "core/song/ClickMuteWindows.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace clickmutewindows
{

using namespace corvantix::automation;

namespace
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    // Takes any automation value, so rows can also pass a number or a text to show that only a
    // bool mutes.
    Action clickMute (AutomationValue v) { return { "click", "mute", std::move (v) }; }
    Action solo (std::string target, bool v) { return { std::move (target), "solo", v }; }
    Cue at (double t, std::vector<Action> a) { return { "", t, 0, std::move (a), "" }; }
    ClickBoxCue box (std::int64_t offset, std::vector<Action> a) { return { offset, std::move (a) }; }

    // One silence from 10 to 20, asked about from before, inside and after it.
    const std::vector<Cue> kMuteAt10UnmuteAt20 { at (10, { clickMute (true) }), at (20, { clickMute (false) }) };
}

//==============================================================================
struct WindowRow { const char* name; std::vector<Cue> cues; double time; bool clickSoloNow; std::vector<Override> overrides; ClickMuteWindow expected; };
// Each row is a cue list, the time asked about, whether the click is soloed now, the overrides and
// the window wanted.
class ClickMuteWindowRows : public ::testing::TestWithParam<WindowRow> {};

TEST_P (ClickMuteWindowRows, PlainTimeline)
{
    const auto& r = GetParam();
    // The empty third argument is the song map; without one, the cues alone decide.
    EXPECT_EQ (computeClickMuteWindow (r.cues, r.overrides, {}, r.time, r.clickSoloNow), r.expected) << r.name;
}

// A start of -1 means no window, an end of -1 a silence that never stops. Soloing a track silences
// the click unless the click itself is soloed; a click solo written in a cue replaces the one
// passed in, so solo t1 with click solo off gives 10 to -1 even though clickSoloNow is true. A
// mute at 10 lifted at 10 has no length and yields no window.
INSTANTIATE_TEST_SUITE_P (Rows, ClickMuteWindowRows, ::testing::Values (
    WindowRow { "no cues", {}, 5, false, {}, { -1, -1 } },
    WindowRow { "before a mute and unmute", kMuteAt10UnmuteAt20, 5, false, {}, { 10, 20 } },
    WindowRow { "inside the silence", kMuteAt10UnmuteAt20, 15, false, {}, { 10, 20 } },
    WindowRow { "after the silence is over", kMuteAt10UnmuteAt20, 25, false, {}, { -1, -1 } },
    WindowRow { "a mute that never ends", { at (10, { clickMute (true) }) }, 5, false, {}, { 10, -1 } },
    WindowRow { "the second silence after the first is over",
                { at (10, { clickMute (true) }), at (20, { clickMute (false) }), at (30, { clickMute (true) }), at (40, { clickMute (false) }) },
                25, false, {}, { 30, 40 } },
    WindowRow { "a track solo mutes the click", { at (10, { solo ("t1", true) }), at (20, { solo ("t1", false) }) }, 5, false, {}, { 10, 20 } },
    WindowRow { "unless the click is soloed now", { at (10, { solo ("t1", true) }) }, 5, true, {}, { -1, -1 } },
    WindowRow { "a cue's own click solo wins over the engine's", { at (10, { solo ("t1", true), solo ("click", false) }) }, 5, true, {}, { 10, -1 } },
    WindowRow { "a numeric mute is ignored", { at (10, { clickMute (1.0) }) }, 5, false, {}, { -1, -1 } },
    WindowRow { "a text mute is ignored", { at (10, { clickMute (std::string ("true")) }) }, 5, false, {}, { -1, -1 } },
    WindowRow { "an overridden click mute is ignored", kMuteAt10UnmuteAt20, 5, false, { { "click", "mute" } }, { -1, -1 } },
    WindowRow { "mute and unmute at the same time", { at (10, { clickMute (true) }), at (10, { clickMute (false) }) }, 5, false, {}, { -1, -1 } },
    WindowRow { "a repeated mute keeps the first start",
                { at (10, { clickMute (true) }), at (12, { clickMute (true) }), at (20, { clickMute (false) }) }, 5, false, {}, { 10, 20 } },
    WindowRow { "a cue at no time is passed over", { at (kNaN, { clickMute (true) }) }, 5, false, {}, { -1, -1 } }),
    corvantix::testing::RowName {});

TEST (ClickMuteWindow, SongMapWindowRunsToTheNextJump)
{
    // Entries: verse 0..30, chorus 30..60, then a jump back to the verse.
    const std::vector<Section> sections { { "verse", 0, 30 }, { "chorus", 30, 30 } };
    // The third entry starts the verse at 0 again after the chorus ends at 60; that break in time
    // is the jump.
    const SongMapContext map { true, 0, { { "verse", 0, 0, "e0", false }, { "chorus", 0, 0, "e1", false }, { "verse", 0, 0, "e2", false } },
                               sections, {} };
    const std::vector<Cue> cues { at (10, { clickMute (true) }) };
    // The mute is never lifted, yet the window closes at 60, where the jump leaves; on the plain
    // timeline the end would be -1.
    EXPECT_EQ (computeClickMuteWindow (cues, {}, map, 5, false), (ClickMuteWindow { 10, 60 }));

    // Cues beyond the jump do not count, those before the current entry neither.
    auto later = map;
    // From entry 1 the stretch is the chorus alone, 30 to 60. The mute at 10 lies before it, and
    // the unmute at 70 comes too late to count, so the second window closes at 60.
    later.index = 1;
    EXPECT_EQ (computeClickMuteWindow (cues, {}, later, 35, false), (ClickMuteWindow { -1, -1 }));
    EXPECT_EQ (computeClickMuteWindow ({ at (40, { clickMute (true) }), at (70, { clickMute (false) }) }, {}, later, 35, false),
               (ClickMuteWindow { 40, 60 }));
}

TEST (ClickMuteWindow, SongMapWindowGrowsOverTouchingStretches)
{
    // 5 s of audio before the verse (5..15), a stretch after it to 20, then a chorus 20..30.
    const std::vector<Section> sections { { "verse", 5, 10 }, { "chorus", 20, 10 } };
    // Each stretch names the entry it follows, -1 for ahead of the first, then its start and end.
    // Together 0-5, 5-15, 15-20 and 20-30 touch end to end, so a mute at 2 lasts until 30.
    SongMapContext map { true, 0, { { "verse", 0, 0, "e0", false }, { "chorus", 0, 0, "e1", false } }, sections,
                         { { -1, 0, 5 }, { 0, 15, 20 } } };
    EXPECT_EQ (computeClickMuteWindow ({ at (2, { clickMute (true) }) }, {}, map, 1, false), (ClickMuteWindow { 2, 30 }));

    // Follows the chorus from 30 without an end, which turns the window's end from 30 into -1.
    map.sinSeccion.push_back ({ 1, 30, kInf });
    EXPECT_EQ (computeClickMuteWindow ({ at (2, { clickMute (true) }) }, {}, map, 1, false), (ClickMuteWindow { 2, -1 }))
        << "a stretch to the end of the song keeps the click muted to the end";

    // A prelude that does not touch the verse is not part of the window.
    map.sinSeccion = { { -1, 0, 4 } };
    // The prelude stops at 4 and the verse begins at 5, so the mute at 2 lies outside what is
    // played.
    EXPECT_EQ (computeClickMuteWindow ({ at (2, { clickMute (true) }) }, {}, map, 1, false), (ClickMuteWindow { -1, -1 }));
}

TEST (ClickMuteWindow, SongMapWithoutAPlayableEntryHasNoWindow)
{
    const std::vector<Cue> cues { at (10, { clickMute (true) }) };
    // An entry whose section is missing gives no window at all; the result doesn't fall back to
    // the plain timeline, where this open mute would give 10 to -1.
    EXPECT_EQ (computeClickMuteWindow (cues, {}, SongMapContext { true, 0, { { "ghost", 0, 0, "e", false } }, { { "verse", 0, 30 } }, {} }, 5, false),
               (ClickMuteWindow { -1, -1 }));
    EXPECT_EQ (computeClickMuteWindow (cues, {}, SongMapContext { true, 0, { { "verse", 0, 0, "e", false } }, {}, {} }, 5, false),
               (ClickMuteWindow { -1, -1 }));
    EXPECT_EQ (computeClickMuteWindow (cues, {}, SongMapContext { true, 99999, { { "verse", 0, 0, "e", false } }, { { "verse", 0, 30 } }, {} }, 5, false),
               (ClickMuteWindow { 10, 30 })) << "the index is limited to the entries";
}

//==============================================================================
TEST (ClickBoxMuteWindows, SpansInsideTheBox)
{
    const std::vector<ClickBoxCue> cues { box (0, { clickMute (true) }), box (12000, { clickMute (false) }), box (24000, { clickMute (true) }) };
    // The last mute is never lifted, so its span is closed at the box length, 48000.
    EXPECT_EQ (computeClickBoxMuteWindows (cues, 48000, false, {}),
               (std::vector<ClickBoxMuteSpan> { { 0, 12000 }, { 24000, 48000 } }));
    EXPECT_TRUE (computeClickBoxMuteWindows (cues, 48000, false, { { "click", "mute" } }).empty());
    // A box of zero or negative length has no spans, whatever its cues say.
    EXPECT_TRUE (computeClickBoxMuteWindows (cues, 0, false, {}).empty());
    EXPECT_TRUE (computeClickBoxMuteWindows (cues, -5, false, {}).empty());
    EXPECT_TRUE (computeClickBoxMuteWindows ({}, 48000, false, {}).empty());
}

TEST (ClickBoxMuteWindows, CuesOutsideTheBoxHaveNoEffect)
{
    // The offset equal to the length is already outside, and a negative one is dropped instead of
    // being moved to 0.
    for (const std::int64_t offset : { std::int64_t { 48000 }, std::int64_t { 90000 }, std::int64_t { -1 }, std::numeric_limits<std::int64_t>::min() })
        EXPECT_TRUE (computeClickBoxMuteWindows ({ box (offset, { clickMute (true) }) }, 48000, false, {}).empty()) << offset;

    // The unmute at 48000 is outside too, but the open span ends there anyway.
    EXPECT_EQ (computeClickBoxMuteWindows ({ box (100, { clickMute (true) }), box (48000, { clickMute (false) }) }, 48000, false, {}),
               (std::vector<ClickBoxMuteSpan> { { 100, 48000 } }));
}

TEST (ClickBoxMuteWindows, SoloRulesAndEmptySpans)
{
    const std::vector<ClickBoxCue> solos { box (1000, { solo ("t1", true) }), box (2000, { solo ("t1", false) }) };
    EXPECT_EQ (computeClickBoxMuteWindows (solos, 48000, false, {}), (std::vector<ClickBoxMuteSpan> { { 1000, 2000 } }));
    // With the click soloed, a track's solo no longer silences it.
    EXPECT_TRUE (computeClickBoxMuteWindows (solos, 48000, true, {}).empty());

    EXPECT_TRUE (computeClickBoxMuteWindows ({ box (500, { clickMute (true) }), box (500, { clickMute (false) }) }, 48000, false, {}).empty())
        << "a span of no length is left out";
}
} // namespace clickmutewindows
