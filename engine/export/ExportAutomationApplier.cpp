/*
 * Plays resolved automation into the engine's controls during an export and puts them back
 * afterwards. applyAt and aplicarEstadoAcotado walk a state and pass each entry to applyEntry,
 * which converts it, drops it if it repeats the last value written, and hands it to write. The
 * first write to a control saves its earlier value, which restoreAll returns. The destructor calls
 * restoreAll as well, so the controls must outlive this object.
 */
#include "engine/export/ExportAutomationApplier.h"

#include "core/song/ClickMuteWindows.h"

#include <cmath>

namespace corvantix::mixexport
{
namespace
{
bool isFilter (const std::string& control) { return control == "hpf" || control == "lpf"; }
}

ExportAutomationApplier::ExportAutomationApplier (ExportControls& c, ExportAutomation a) : controls (c), automation (std::move (a)) {}

bool ExportAutomationApplier::toRaw (const std::string& control, const corvantix::automation::AutomationValue& v, RawValue& out)
{
    if (control == "volume")
    {
        if (! std::holds_alternative<double> (v))
            return false;
        const double db = std::get<double> (v);
        // Decibels become a linear level: 0 gives 1.0 and -6 gives about 0.501. From -60 down, and
        // for NaN, the level is exactly 0, not a tiny remainder.
        out = (std::isnan (db) || db <= -60.0) ? 0.0f : std::pow (10.0f, (float) db * 0.05f);
        return true;
    }
    if (control == "mute" || control == "solo")
    {
        if (! std::holds_alternative<bool> (v))
            return false;
        out = std::get<bool> (v);
        return true;
    }
    if (isFilter (control))
    {
        // NaN is refused here, whereas for a volume it means silence: a cut-off has no such
        // neutral value.
        if (! std::holds_alternative<double> (v) || std::isnan (std::get<double> (v)))
            return false;
        out = (float) std::get<double> (v);
        return true;
    }
    return false;
}

bool ExportAutomationApplier::write (const std::string& target, const std::string& control, const RawValue& raw, bool& gainsChanged)
{
    const auto key = target + ":" + control;
    const bool filter = isFilter (control);
    if (touched.find (key) == touched.end())
    {
        // Only a control whose value could be read first is written: it can always be put back.
        RawValue saved;
        if (filter)
        {
            float hz = 0;
            if (! controls.readFilter (target, control, hz))
                return false;
            saved = hz;
        }
        else if (! controls.read (target, control, saved))
            return false;
        // Stored before the write is tried, so the control is put back even if that write reports
        // failure. Later writes find the key and leave the saved value alone, otherwise an
        // automated value would be restored as the original.
        touched[key] = { target, control, saved };
    }
    if (filter)
        return std::holds_alternative<float> (raw) && controls.writeFilter (target, control, std::get<float> (raw));
    return controls.writeRaw (target, control, raw, gainsChanged);
}

void ExportAutomationApplier::applyEntry (const std::string& key, const corvantix::automation::AutomationValue& value, bool& gainsChanged)
{
    // The first colon splits the key: "click:volume" gives "click" and "volume". Keys with no
    // colon or nothing before it are ignored.
    const auto colon = key.find (':');
    if (colon == std::string::npos || colon == 0)
        return;
    const auto target = key.substr (0, colon), control = key.substr (colon + 1);
    RawValue raw;
    if (! toRaw (control, value, raw))
        return;
    if (const auto last = lastWritten.find (key); last != lastWritten.end() && last->second == raw)
        return;
    // The value is remembered only after a successful write, so one that failed is tried again the
    // next time the state holds it.
    if (write (target, control, raw, gainsChanged))
        lastWritten[key] = raw;
}

void ExportAutomationApplier::applyAt (double songTime, int entryIndex, bool immediate)
{
    if (! isActive())
        return;
    // Works on a copy, so the song map in automation stays as given. A negative entry index
    // switches the map off for this call only.
    auto context = automation.songMap;
    context.index = entryIndex;
    if (entryIndex < 0)
        context.active = false;
    const auto state = corvantix::automation::resolveAutomationAtTime (automation.cues, songTime, automation.bpm, automation.baseState,
                                                                      automation.overrides, context);
    // The flag gathers over the whole state, so the gains are recalculated at most once per call,
    // however many controls changed.
    bool gainsChanged = false;
    for (const auto& [key, value] : state)
        applyEntry (key, value, gainsChanged);
    if (gainsChanged)
        controls.updateGains (immediate);
    // Computed on every call, even when no control changed, since it depends on the song time and
    // on whether the click is soloed.
    const auto window = corvantix::automation::computeClickMuteWindow (automation.cues, automation.overrides, context, songTime,
                                                                       controls.clickSoloed());
    controls.storeClickMuteWindow (window.first, window.second);
}

void ExportAutomationApplier::aplicarEstadoAcotado (const corvantix::automation::StateMap& state, const std::set<std::string>& allowed)
{
    // isActive is not asked, because it requires cues in the song, while this state is resolved by
    // the caller: a box can bring its own points to a song that has none.
    if (! automation.enabled || allowed.empty())
        return;
    bool gainsChanged = false;
    for (const auto& [key, value] : state)
        if (allowed.count (key) != 0)
            applyEntry (key, value, gainsChanged);
    if (gainsChanged)
        controls.updateGains (false);
}

void ExportAutomationApplier::restoreAll()
{
    if (touched.empty())
        return;
    bool gainsChanged = false;
    for (const auto& [key, t] : touched)
    {
        // Filters go back through writeFilter, the counterpart of the readFilter that gave their
        // value, and do not ask for a gain recalculation.
        if (isFilter (t.control))
        {
            if (std::holds_alternative<float> (t.saved))
                controls.writeFilter (t.target, t.control, std::get<float> (t.saved));
        }
        else
            controls.writeRaw (t.target, t.control, t.saved, gainsChanged);
    }
    if (gainsChanged)
        controls.updateGains (false);
    // With both maps empty a second call does nothing, so the destructor is harmless after an
    // explicit restore. Clearing lastWritten lets the same value be written again if automation
    // resumes.
    touched.clear();
    lastWritten.clear();
}
} // namespace corvantix::mixexport
