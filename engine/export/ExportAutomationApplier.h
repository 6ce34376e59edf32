#pragma once

#include "engine/export/ExportJob.h"

#include <map>
#include <set>
#include <string>
#include <variant>

namespace corvantix::mixexport
{
/** A control's value as the engine holds it: a linear level or cut-off (float), or a flag. */
using RawValue = std::variant<float, bool>;

/** What the export's automation needs of the engine's controls. */
struct ExportControls
{
    virtual ~ExportControls() = default;
    /** "volume", "mute" or "solo" of "click", "guide", "master" or a track (pads: false). */
    virtual bool read (const std::string& target, const std::string& control, RawValue& out) = 0;
    virtual bool writeRaw (const std::string& target, const std::string& control, RawValue value, bool& gainsChanged) = 0;
    /** A track loaded with filters: its cut-off for "hpf" or "lpf"; false otherwise. */
    virtual bool readFilter (const std::string& target, const std::string& control, float& hz) = 0;
    virtual bool writeFilter (const std::string& target, const std::string& control, float hz) = 0;
    /** Gains recalculated, with no ramps when immediate. */
    virtual void updateGains (bool immediate) = 0;
    virtual bool clickSoloed() = 0;
    virtual void storeClickMuteWindow (double start, double end) = 0;
};

/** The automation of one export: resolves the state at the render position, writes only what
    changed, and puts every control it touched back to the value it had before its first write. */
class ExportAutomationApplier
{
public:
    ExportAutomationApplier (ExportControls& controls, ExportAutomation automation);
    ~ExportAutomationApplier() { restoreAll(); }

    bool isActive() const noexcept { return automation.enabled && ! automation.cues.empty(); }
    /** The state in force at a song time (with ramps unless immediate), and the click's mute window. */
    void applyAt (double songTime, int entryIndex, bool immediate);
    /** A resolved state limited to the keys a click box's own points name. */
    void aplicarEstadoAcotado (const corvantix::automation::StateMap& state, const std::set<std::string>& allowed);
    void restoreAll();

    static bool toRaw (const std::string& control, const corvantix::automation::AutomationValue& v, RawValue& out);

private:
    void applyEntry (const std::string& key, const corvantix::automation::AutomationValue& value, bool& gainsChanged);
    bool write (const std::string& target, const std::string& control, const RawValue& raw, bool& gainsChanged);

    struct Touched { std::string target, control; RawValue saved; };
    ExportControls& controls;
    ExportAutomation automation;
    std::map<std::string, RawValue> lastWritten;
    std::map<std::string, Touched> touched;
};
} // namespace corvantix::mixexport
