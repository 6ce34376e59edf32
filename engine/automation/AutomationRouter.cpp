// The targets automation writes and reads, each onto the setting its mixer control writes.
#include "engine/automation/AutomationRouter.h"
#include "platform/json/Utf8Text.h"

namespace
{
using Control = corvantix::loading::MezcladorDePistas::Control;

// An unknown name returns false and leaves out untouched, so callers must check the result before
// using it.
bool controlOf (const std::string& name, Control& out)
{
    if (name == "volume") out = Control::volume;
    else if (name == "mute") out = Control::mute;
    else if (name == "solo") out = Control::solo;
    else return false;
    return true;
}

juce::String textOf (const std::string& s) { return corvantix::json::textFromUtf8Checked (s); }

// The map keeps ownership of the track. Null covers both an id that is not loaded and an empty
// slot.
TrackStream* trackNamed (corvantix::loading::MezcladorDePistas::TrackMap& tracks, const std::string& nativeId)
{
    const auto it = tracks.find (textOf (nativeId));
    return it != tracks.end() ? it->second.get() : nullptr;
}
} // namespace

// Empty means that the id has no translation, which lets the callers go on and try it as a bus
// name.
std::string AutomationRouter::nativeTrackId (const std::string& targetId) const
{
    const auto it = idMap.find (targetId);
    return it != idMap.end() ? it->second : std::string();
}

// False means nothing was written, so the caller may try again later. needsGains is only ever
// raised here, which lets one flag collect the result of many writes before a single gain update.
bool AutomationRouter::writeRaw (const std::string& targetId, const std::string& control, ControlValue value, bool& needsGains)
{
    Control c {};
    const bool known = controlOf (control, c);
    const bool isVolume = known && c == Control::volume;
    // Volume must come as a float, mute and solo as a bool. This check also makes the two std::get
    // calls below unable to throw.
    if (! known || std::holds_alternative<float> (value) != isVolume)
        return false;
    const float level = isVolume ? std::get<float> (value) : 0.0f;
    const bool flag = isVolume ? false : std::get<bool> (value);
    if (targetId == "click" || targetId == "guide")
    {
        mixer.escribirClicOGuia (targetId == "guide", c, level, flag);
        needsGains = true;
        return true;
    }
    if (targetId == "master")
    {
        if (! isVolume)
            return false;
        router.masterVolume.store (level);
        return true;
    }
    // Pads are refused before the id map is consulted, so a translation listed under one of these
    // names has no effect.
    if (targetId == "pad" || targetId == "pad1" || targetId == "pad2")
        return false;
    // Once an id has a translation, a missing track is a refusal; the id is not tried as a bus
    // afterwards.
    if (const auto native = nativeTrackId (targetId); ! native.empty())
    {
        auto* track = trackNamed (tracks, native);
        if (track == nullptr)
            return false;
        auto& t = *track;
        if (c == Control::volume) t.gain = level;
        else if (c == Control::mute) t.mute = flag;
        else t.solo = flag;
        needsGains = true;
        return true;
    }
    if (isVolume && buses.isKnownBus (textOf (targetId)))
    {
        buses.setBusGainLinear (textOf (targetId), level);
        return true;
    }
    return false;
}

// Follows the same order of targets as writeRaw, so a name reads from the setting it would write.
// On false, out keeps its earlier value.
bool AutomationRouter::read (const std::string& targetId, const std::string& control, ControlValue& out) const
{
    Control c {};
    if (! controlOf (control, c))
        return false;
    const bool isVolume = c == Control::volume;
    if (targetId == "click" || targetId == "guide")
    {
        float level = 0;
        bool flag = false;
        mixer.leerClicOGuia (targetId == "guide", c, level, flag);
        // Each side is wrapped before the choice is made: a bare float and bool in one conditional
        // would both become float, and a flag would come out as a level.
        out = isVolume ? ControlValue (level) : ControlValue (flag);
        return true;
    }
    if (targetId == "master")
    {
        if (! isVolume)
            return false;
        out = router.masterVolume.load();
        return true;
    }
    if (targetId == "pad" || targetId == "pad1" || targetId == "pad2")
        return false;
    if (const auto native = nativeTrackId (targetId); ! native.empty())
    {
        const auto* track = trackNamed (tracks, native);
        if (track == nullptr)
            return false;
        const auto& t = *track;
        out = isVolume ? ControlValue (t.gain) : ControlValue (c == Control::mute ? t.mute : t.solo);
        return true;
    }
    if (isVolume && buses.isKnownBus (textOf (targetId)))
    {
        out = buses.getBusGainLinear (textOf (targetId));
        return true;
    }
    return false;
}
