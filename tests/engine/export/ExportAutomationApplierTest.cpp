/*
 * Checks how mix automation is applied during an export: cue values are converted to raw control
 * values, written only when they change, and put back afterwards. The applier reaches the mixer
 * through a controls interface, replaced here by maps that also record the writes, gain updates
 * and click mute window. The applier remembers what it wrote and what was there before, so the
 * calls in a test build on each other, and the controls must outlive it because its destructor
 * writes to them.
 */
#include "engine/export/ExportAutomationApplier.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvantix::mixexport;
using corvantix::automation::AutomationValue;

namespace
{
/** Controls held in a map; a track "t" with filters, "plain" without, pads unreadable. */
struct FakeControls : ExportControls
{
    // Keys are "target:control"; a key that is missing stands for a control that does not exist.
    std::map<std::string, RawValue> values { { "t:volume", 1.0f }, { "t:mute", false }, { "click:mute", false }, { "master:volume", 1.0f },
                                             { "plain:volume", 1.0f } };
    std::map<std::string, float> filters { { "t:hpf", 20.0f }, { "t:lpf", 20000.0f } };
    int writes = 0;
    std::vector<bool> gainUpdates;   // immediate or not
    // -2 marks a window that was never stored, as the applier's own values start at -1.
    std::pair<double, double> window { -2, -2 };

    bool read (const std::string& target, const std::string& control, RawValue& out) override
    {
        const auto it = values.find (target + ":" + control);
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
    bool writeRaw (const std::string& target, const std::string& control, RawValue v, bool& gains) override
    {
        const auto it = values.find (target + ":" + control);
        if (it == values.end())
            return false;
        it->second = v;
        ++writes;
        // The flag is only ever raised, so one variable can gather the result of several writes;
        // the master does not ask for a gain update.
        gains = gains || target != "master";
        return true;
    }
    bool readFilter (const std::string& target, const std::string& control, float& hz) override
    {
        const auto it = filters.find (target + ":" + control);
        if (it == filters.end())
            return false;
        hz = it->second;
        return true;
    }
    bool writeFilter (const std::string& target, const std::string& control, float hz) override
    {
        const auto it = filters.find (target + ":" + control);
        if (it == filters.end())
            return false;
        it->second = hz;
        ++writes;
        return true;
    }
    // Records each call, so a test can check both how often gains were updated and whether the
    // last update jumped or ramped.
    void updateGains (bool immediate) override { gainUpdates.push_back (immediate); }
    bool clickSoloed() override { return false; }
    void storeClickMuteWindow (double s, double e) override { window = { s, e }; }
};

corvantix::automation::Cue cue (double time, std::vector<corvantix::automation::Action> actions)
{
    corvantix::automation::Cue c;
    // The id comes from the time, so cues at different times get different ids.
    c.id = "c" + std::to_string (time);
    c.time = time;
    c.actions = std::move (actions);
    return c;
}

ExportAutomation automationOf (std::vector<corvantix::automation::Cue> cues)
{
    ExportAutomation a;
    a.enabled = true;
    a.cues = std::move (cues);
    return a;
}
} // namespace

TEST (ExportAutomationApplier, ValuesConvertPerControl)
{
    struct Case { const char* control; AutomationValue value; bool converts; RawValue expected; };
    // A volume is in decibels and becomes a linear gain, with -60 and below treated as silence.
    // NaN also gives silence for a volume but is refused for a filter, and a value of the wrong
    // type, such as a number for mute, is refused and not coerced.
    const Case cases[] = {
        { "volume", -60.0, true, 0.0f },
        { "volume", -59.0, true, std::pow (10.0f, -59.0f * 0.05f) },
        { "volume", 0.0, true, 1.0f },
        { "volume", std::nan (""), true, 0.0f },
        { "volume", std::string ("0.5"), false, 0.0f },
        { "mute", true, true, true },
        { "mute", 1.0, false, false },
        { "hpf", 120.0, true, 120.0f },
        { "lpf", std::nan (""), false, 0.0f },
        { "pan", 0.5, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        RawValue out;
        ASSERT_EQ (ExportAutomationApplier::toRaw (c.control, c.value, out), c.converts);
        if (c.converts)
        {
            EXPECT_EQ (out, c.expected);
        }
    }
    RawValue out;
    ASSERT_TRUE (ExportAutomationApplier::toRaw ("volume", -59.0, out));
    // 10 ^ (-59 * 0.05) = 10 ^ -2.95, about 0.00112: very quiet, but not yet cut to zero.
    EXPECT_NEAR (std::get<float> (out), 0.00112f, 0.00001f);
}

TEST (ExportAutomationApplier, WritesOnlyChangesAndRestoresTheValueBeforeTheFirstWrite)
{
    FakeControls controls;
    {
        // The applier lives in an inner scope so that its destructor has run before the last
        // checks. "pad1" cannot be read from these controls, and its action must be passed over
        // without stopping the others.
        ExportAutomationApplier applier (controls, automationOf ({
            cue (1.0, { { "t", "volume", -6.0 }, { "click", "mute", true }, { "pad1", "volume", -6.0 } }),
            cue (2.0, { { "t", "volume", -20.0 } }) }));
        // 1.5 s lies between the cues, so only the first one is in force: -6 dB is 10 ^ -0.3,
        // about 0.501.
        applier.applyAt (1.5, -1, true);
        EXPECT_NEAR (std::get<float> (controls.values["t:volume"]), std::pow (10.0f, -0.3f), 1e-6f);
        EXPECT_EQ (controls.values["click:mute"], RawValue (true));
        ASSERT_EQ (controls.gainUpdates, std::vector<bool> { true }) << "the first application jumps";
        EXPECT_GE (controls.window.first, -1.0) << "the click's mute window is stored on every application";

        const int writes = controls.writes;
        applier.applyAt (1.6, -1, false);
        EXPECT_EQ (controls.writes, writes) << "the same state writes nothing again";
        // No write also means no gain update; an extra one would restart ramps for nothing.
        EXPECT_EQ (controls.gainUpdates.size(), 1u);

        // The second cue now sets the volume to -20 dB, a gain of 0.1, while the click stays muted
        // by the first.
        applier.applyAt (2.5, -1, false);
        EXPECT_NEAR (std::get<float> (controls.values["t:volume"]), std::pow (10.0f, -1.0f), 1e-6f);
        EXPECT_EQ (controls.gainUpdates.back(), false) << "later writes ramp";
    }
    // Put back by the destructor, to what each control held before its first write.
    EXPECT_EQ (controls.values["t:volume"], RawValue (1.0f));
    EXPECT_EQ (controls.values["click:mute"], RawValue (false));
}

TEST (ExportAutomationApplier, FiltersOnlyOnTracksLoadedWithThemAndKeepTheOtherCutOff)
{
    FakeControls controls;
    ExportAutomationApplier applier (controls, automationOf ({ cue (0.0, { { "t", "lpf", 800.0 }, { "plain", "hpf", 300.0 } }) }));
    applier.applyAt (0.5, -1, false);
    EXPECT_EQ (controls.filters["t:lpf"], 800.0f);
    EXPECT_EQ (controls.filters["t:hpf"], 20.0f);
    // count() is used because operator[] would itself insert the missing key.
    EXPECT_EQ (controls.filters.count ("plain:hpf"), 0u) << "a track without filters is neither written nor restored";
    // Restoring can also be asked for explicitly, without waiting for the destructor.
    applier.restoreAll();
    EXPECT_EQ (controls.filters["t:lpf"], 20000.0f);
}

TEST (ExportAutomationApplier, BoxStateWritesOnlyTheAllowedKeys)
{
    FakeControls controls;
    ExportAutomationApplier applier (controls, automationOf ({ cue (0.0, { { "t", "mute", true } }) }));
    const corvantix::automation::StateMap state { { "click:mute", true }, { "t:mute", true } };
    // The state wants both mutes on, but the allowed set names just the click's, so the track
    // keeps its value.
    applier.aplicarEstadoAcotado (state, { "click:mute" });
    EXPECT_EQ (controls.values["click:mute"], RawValue (true));
    EXPECT_EQ (controls.values["t:mute"], RawValue (false));
    EXPECT_EQ (controls.window.first, -2.0) << "a box leaves the song's mute window alone";
    // An empty set allows nothing; it does not mean that every key is allowed.
    applier.aplicarEstadoAcotado (state, {});
    EXPECT_EQ (controls.values["t:mute"], RawValue (false));
}
