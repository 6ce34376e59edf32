/*
 * Checks how mute windows and accent rules reach the metronome: windows computed by automation,
 * windows armed for a box, and accent settings sent as JSON. ClickMuteWindows works on the click
 * source through a pointer and reports through a log callback, so tests read the logged lines, the
 * current window or the rendered clicks. What one call stores or dismisses stays in force for the
 * next, so the order of calls is part of a test.
 */
#include "ClickRig.h"
#include "engine/click/ClickMuteWindows.h"

#include <gtest/gtest.h>

namespace
{
    struct WindowsRig
    {
        ClickRig rig;
        std::vector<juce::String> lines;
        ClickMuteWindows windows { &rig.click, [this] (const juce::String& s) { lines.push_back (s); } };
        ClickMuteWindows::Automation automation;

        WindowsRig()
        {
            std::vector<double> t;
            std::vector<int> b;
            // Each beat has number 1, so all are downbeats and play at the accent level; clicks
            // are counted here, not told apart.
            for (int i = 0; i < 60; ++i) { t.push_back (i * 0.5); b.push_back (1); }
            rig.click.setBeatmap (t, b);
            automation.inUse = true;
            automation.compute = [] (double) { return ClickMuteWindows::Window { 10.0, 12.0 }; };
        }
        // The span is half-open: a beat at from counts, one at to does not. It seeks first, so the
        // result does not depend on where an earlier render stopped.
        int clicksBetween (double from, double to)
        {
            rig.click.seekToTime (from, false, false);
            return (int) ClickRig::hits (rig.render ((int) ((to - from) * 48000), 512)).size();
        }
    };
}

// The second call, 16 ms later, computes the same window and logs nothing. The total is 0 because
// nothing has been rendered yet.
TEST (ClickMuteWindows, AutomationWindowIsStoredOnceAndSilencesItsSpan)
{
    WindowsRig w;
    w.windows.publishClickAutomationMuteWindow (9.0, w.automation);
    w.windows.publishClickAutomationMuteWindow (9.016, w.automation);
    ASSERT_EQ (w.lines.size(), 1u);
    EXPECT_EQ (w.lines[0], "[CLICK-GATE] click en mute desde 10.000s hasta 12.000s | golpes frenados en total=0");
    EXPECT_EQ (w.clicksBetween (9.0, 13.0), 4);   // 9.0, 9.5, 12.0, 12.5
}

// A negative start means no window. The dismissal is tied to the song time: at 11.0, still inside
// 10 to 12, publishing changes nothing, and the beats at 10.5, 11.0 and 11.5 sound; publishing at
// 9.0 lies outside and brings the window back.
TEST (ClickMuteWindows, UserUnmuteDismissesUntilTheSongTimeLeavesTheWindow)
{
    WindowsRig w;
    w.windows.publishClickAutomationMuteWindow (10.2, w.automation);
    w.windows.onMetronomeMute (false, true, 10.5, false);
    EXPECT_TRUE (w.lines.back().startsWith ("[CLICK-GATE] ventana de mute apagada | golpes frenados en total="));
    EXPECT_LT (w.windows.currentWindow().first, 0);
    w.windows.publishClickAutomationMuteWindow (11.0, w.automation);   // the dismissal holds
    EXPECT_LT (w.windows.currentWindow().first, 0);
    EXPECT_EQ (w.clicksBetween (10.5, 11.9), 3);
    w.windows.publishClickAutomationMuteWindow (9.0, w.automation);    // back before the window
    EXPECT_EQ (w.windows.currentWindow().first, 10.0);

    // not by the user, or no window in force: nothing is dismissed
    w.windows.onMetronomeMute (false, false, 10.5, false);
    EXPECT_EQ (w.windows.currentWindow().first, 10.0);
    w.windows.onMetronomeMute (false, true, 9.5, false);
    EXPECT_EQ (w.windows.currentWindow().first, 10.0);
}

// An end of -1 runs to the end of the song. Pending inputs withdraw the window although compute
// would still return one, and automation out of use gives none even at 21.0, inside that span.
TEST (ClickMuteWindows, OpenEndedNoAutomationAndPendingInputs)
{
    WindowsRig w;
    w.automation.compute = [] (double) { return ClickMuteWindows::Window { 20.0, -1.0 }; };
    w.windows.publishClickAutomationMuteWindow (19.0, w.automation);
    EXPECT_EQ (w.lines.back(), "[CLICK-GATE] click en mute desde 20.000s hasta el final | golpes frenados en total=0");
    w.automation.inputsPending = true;
    w.windows.publishClickAutomationMuteWindow (19.0, w.automation);
    EXPECT_LT (w.windows.currentWindow().first, 0);
    w.automation.inputsPending = false;
    w.automation.inUse = false;
    w.windows.publishClickAutomationMuteWindow (21.0, w.automation);
    EXPECT_LT (w.windows.currentWindow().first, 0);
}

TEST (ClickMuteWindows, ContradictingWritesDisarmTheBox)
{
    WindowsRig w;
    w.rig.click.armBoxWindows (96000, { { 0, 100 } });
    // What the schedule holds the click to, here unmuted. Writing true contradicts it and disarms
    // the box, because whoever touched the mute last wins.
    const std::map<juce::String, bool> asserted { { "click:mute", false } };
    w.windows.notarEscrituraDeMuteSoloParaVentanas ("gtr:mute", true, true, false, asserted);   // not asserted, not the click
    w.windows.notarEscrituraDeMuteSoloParaVentanas ("click:mute", false, true, false, asserted); // agrees
    EXPECT_TRUE (w.lines.empty());
    w.windows.notarEscrituraDeMuteSoloParaVentanas ("click:mute", true, true, false, asserted);
    ASSERT_EQ (w.lines.size(), 1u);
    EXPECT_EQ (w.lines[0], juce::String::fromUTF8 ("[CLICK-GATE] ventanas del recuadro DESARMADAS \xe2\x80\x94 click:mute=Y contradice el cronograma (manda quien toc\xc3\xb3 \xc3\xbaltimo)"));
    // the box no longer mutes: a grid tick at its start sounds
    w.rig.click.setFixedClock (true, 120, 4, 4, 0, false, 0, false, 0, false, 0, 0, 1);
    // The tick at sample 0 lies in the span 0 to 100, so it would be silent were the box still
    // armed; the next one is 24000 samples on.
    EXPECT_EQ (ClickRig::hits (w.rig.render (512, 512)).size(), 1u);
    w.windows.notarEscrituraDeMuteSoloParaVentanas ("click:solo", true, true, false, asserted);  // unasserted click key disarms (logs)
    EXPECT_EQ (w.lines.size(), 2u);
}

TEST (ClickMuteWindows, AccentFreeRangesFromTheBridgeMessage)
{
    using R = std::vector<std::pair<double, double>>;
    // An entry without an end is dropped, while 5 to 4 below is kept as sent: the parser does not
    // check the order.
    EXPECT_EQ (ClickMuteWindows::parseAccentSuppressRanges (R"([{"start": 9.0, "end": 10.0}, {"start": 20.0}])"), (R { { 9.0, 10.0 } }));
    EXPECT_EQ (ClickMuteWindows::parseAccentSuppressRanges (R"({"action":"SET_CLICK_ACCENT_SUPPRESS_RANGES","ranges":[{"start":1,"end":2},{"start":5,"end":4}]})"),
               (R { { 1.0, 2.0 }, { 5.0, 4.0 } }));
    EXPECT_TRUE (ClickMuteWindows::parseAccentSuppressRanges (R"({"action":"X"})").empty());
    EXPECT_TRUE (ClickMuteWindows::parseAccentSuppressRanges ("not json").empty());
}

// The state has three values: 1 and 0 for a boolean in the message, -1 if the key is absent or not
// a boolean, or the text is no JSON.
TEST (ClickMuteWindows, TheMessageSaysWhetherTheNextClickPlaysWithoutAccent)
{
    struct Row { const char* json; int state; };
    for (const auto& row : { Row { R"({"ranges":[],"clicQueVieneSinAcento":true})", 1 }, Row { R"({"ranges":[],"clicQueVieneSinAcento":false})", 0 },
                             Row { R"({"ranges":[]})", -1 }, Row { R"([{"start":1,"end":2}])", -1 }, Row { "not json", -1 },
                             Row { R"({"clicQueVieneSinAcento":"si"})", -1 } })
        EXPECT_EQ (ClickMuteWindows::parseNextClickWithoutAccent (row.json), row.state) << row.json;

    // Through the engine's setter: the next downbeat plays as a normal beat, the one after is accented again.
    WindowsRig w;
    w.rig.click.setBeatmap ({ 10.0, 10.5, 11.0, 11.5, 12.0 }, { 1, 2, 3, 4, 1 });
    w.windows.setClickAccentSuppressRanges (R"({"action":"SET_CLICK_ACCENT_SUPPRESS_RANGES","ranges":[],"clicQueVieneSinAcento":true})");
    EXPECT_EQ (w.rig.click.clicQueVieneSinAcento.load(), 1);
    w.rig.click.seekToTime (9.9, false, false);
    const auto h = ClickRig::hits (w.rig.render (48000 * 3, 512));
    ASSERT_EQ (h.size(), 5u);
    EXPECT_FLOAT_EQ (h[0].value, ClickRig::quarterGain * 0.5f);
    EXPECT_FLOAT_EQ (h[4].value, ClickRig::accentGain * 1.0f);
    // Used up by the downbeat at 10.0 s, which is why the one at 12.0 s was accented again.
    EXPECT_EQ (w.rig.click.clicQueVieneSinAcento.load(), -1);
    // A message without the key leaves it unset.
    w.windows.setClickAccentSuppressRanges (R"({"ranges":[],"clicQueVieneSinAcento":true})");
    w.windows.setClickAccentSuppressRanges (R"({"ranges":[]})");
    EXPECT_EQ (w.rig.click.clicQueVieneSinAcento.load(), -1);
}
