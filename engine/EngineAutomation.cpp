// The song's automation on the engine: the inputs the front end sends, resolved at every tick
// and written into the same settings the mixer controls write.
#include "engine/AudioEngine.h"

#include "core/song/AutomationJson.h"

namespace
{
using corvantix::automation::StateMap;
using Control = corvantix::loading::MezcladorDePistas::Control;

/** "target:control"; false when there is no ":" or it comes first. */
bool splitKey (const std::string& key, std::string& target, std::string& control)
{
    // The first colon splits the key: "a:b:volume" gives target "a" and control "b:volume", which
    // controlOf then refuses.
    const auto colon = key.find (':');
    if (colon == std::string::npos || colon == 0)
        return false;
    target = key.substr (0, colon);
    control = key.substr (colon + 1);
    return true;
}

bool controlOf (const std::string& name, Control& out)
{
    // An unknown name returns false and leaves out as it was.
    if (name == "volume") out = Control::volume;
    else if (name == "mute") out = Control::mute;
    else if (name == "solo") out = Control::solo;
    else return false;
    return true;
}

/** Levels are decibels; the engine's rule: nothing at or below -60 dB. */
float levelFromDb (double db)
{
    const auto narrowed = (float) db;
    return corvantix::loading::gananciaDesdeDb (narrowed);
}

juce::String textOf (const std::string& s) { return juce::String::fromUTF8 (s.c_str()); }
} // namespace

//==============================================================================
std::string AudioEngine::AutomationRouter::nativeTrackId (const std::string& targetId) const
{
    // The empty string means "not mapped", so callers test the result with empty() before they
    // look up a track.
    const auto it = idMap.find (targetId);
    return it != idMap.end() ? it->second : std::string();
}

// Targets are tried in a fixed order: click and guide, master, pads, mapped tracks, then buses.
// False means that nothing was written. needsGains is only ever raised, for click, guide and track
// writes, whose new values need an updateGains afterwards; master and bus levels go straight to
// their own setters.
bool AudioEngine::AutomationRouter::writeRaw (const std::string& targetId, const std::string& control, ControlValue value, bool& needsGains)
{
    Control c {};
    const bool known = controlOf (control, c);
    const bool isVolume = known && c == Control::volume;
    // The value's type has to fit the control, a float for volume and a bool for mute and solo.
    // The std::get calls below rely on this test, as they throw on the wrong alternative.
    if (! known || std::holds_alternative<float> (value) != isVolume)
        return false;
    const float level = isVolume ? std::get<float> (value) : 0.0f;
    const bool flag = isVolume ? false : std::get<bool> (value);
    if (targetId == "click" || targetId == "guide")
    {
        engine.mezclador.escribirClicOGuia (targetId == "guide", c, level, flag);
        needsGains = true;
        return true;
    }
    if (targetId == "master")
    {
        if (! isVolume)
            return false;
        engine.router.masterVolume.store (level);
        return true;
    }
    // Pads are refused ahead of the id lookup, so an entry for them in the map has no effect.
    if (targetId == "pad" || targetId == "pad1" || targetId == "pad2")
        return false;
    if (const auto native = nativeTrackId (targetId); ! native.empty())
    {
        const auto it = engine.tracks.find (textOf (native));
        // A mapped target whose track isn't loaded is refused here and doesn't go on to the bus
        // test. The caller doesn't record it, so the write succeeds at a later tick once the track
        // exists.
        if (it == engine.tracks.end() || it->second == nullptr)
            return false;
        auto& t = *it->second;
        if (c == Control::volume) t.gain = level;
        else if (c == Control::mute) t.mute = flag;
        else t.solo = flag;
        needsGains = true;
        return true;
    }
    // Buses come last, under the target's own name rather than a mapped id, and take volume only.
    if (isVolume && engine.isKnownBus (textOf (targetId)))
    {
        engine.setBusGainLinear (textOf (targetId), level);
        return true;
    }
    return false;
}

// Follows the same order of targets as writeRaw, so a key that can be written can also be read
// back. Volume comes out as the stored gain, not in decibels, and out is untouched when the result
// is false.
bool AudioEngine::AutomationRouter::read (const std::string& targetId, const std::string& control, ControlValue& out) const
{
    Control c {};
    if (! controlOf (control, c))
        return false;
    const bool isVolume = c == Control::volume;
    if (targetId == "click" || targetId == "guide")
    {
        float level = 0;
        bool flag = false;
        engine.mezclador.leerClicOGuia (targetId == "guide", c, level, flag);
        out = isVolume ? ControlValue (level) : ControlValue (flag);
        return true;
    }
    if (targetId == "master")
    {
        if (! isVolume)
            return false;
        out = engine.router.masterVolume.load();
        return true;
    }
    if (targetId == "pad" || targetId == "pad1" || targetId == "pad2")
        return false;
    if (const auto native = nativeTrackId (targetId); ! native.empty())
    {
        const auto it = engine.tracks.find (textOf (native));
        if (it == engine.tracks.end() || it->second == nullptr)
            return false;
        const auto& t = *it->second;
        out = isVolume ? ControlValue (t.gain) : ControlValue (c == Control::mute ? t.mute : t.solo);
        return true;
    }
    if (isVolume && engine.isKnownBus (textOf (targetId)))
    {
        out = engine.getBusGainLinear (textOf (targetId));
        return true;
    }
    return false;
}

//==============================================================================
void AudioEngine::setCoreAutomationInputs (const nlohmann::json& inputs)
{
    namespace a = corvantix::automation;
    // A lasting null value, so that the lambda can return a reference for a missing key or for
    // inputs that aren't an object. Each parser then still gets a value and the old state is
    // replaced, not kept.
    static const nlohmann::json none;
    auto member = [&] (const char* key) -> const nlohmann::json&
    {
        if (! inputs.is_object())
            return none;
        const auto it = inputs.find (key);
        return it != inputs.end() ? *it : none;
    };
    automationCues = a::parseCues (member ("cues"));
    automationBaseState = a::parseStateMap (member ("baseState"));
    automationClickBaseState = a::parseStateMap (member ("clickBaseState"));
    automationOverrides = a::parseOverrides (member ("overrides"));
    automationSongMap = a::parseSongMapContext (member ("songMap"));

    // Starts from "no target", so inputs without a valid jump also remove the previous one.
    automationJumpTarget = { -1.0, -1 };
    if (const auto& jump = member ("alSaltar"); jump.is_object())
    {
        const auto d = jump.contains ("destinoSec") && jump["destinoSec"].is_number() ? jump["destinoSec"].get<double>() : -1.0;
        const auto i = jump.contains ("index") && jump["index"].is_number() ? jump["index"].get<double>() : -1.0;
        // Both numbers must be valid: destinoSec 12.5 without an index leaves { -1.0, -1 }. The
        // upper bound keeps the cast inside the range of int, and a fraction is cut off, so index
        // 3.7 becomes 3.
        if (d >= 0 && i >= 0 && i < 2147483647.0)
            automationJumpTarget = { d, (int) i };
    }
    const auto& fingerprint = member ("clickCuesFingerprint");
    clickCuesFingerprint = fingerprint.is_string() ? fingerprint.get<std::string>() : std::string();

    trackIdMap.clear();
    if (const auto& ids = member ("trackIdMap"); ids.is_object())
        for (const auto& [targetId, engineId] : ids.items())
            if (engineId.is_string())
                trackIdMap[targetId] = engineId.get<std::string>();
    // The same key may now lead to another track. With the record empty, the next tick writes the
    // resolved values again even where they equal the last ones.
    lastAppliedAutomation.clear();
    // Cleared last, once the new inputs are all in place; until then aplicarAutomatizacionResuelta
    // writes nothing.
    automationInputsStale = false;
}

// Changes the flag only. The next automatizacionDelTick acts on it, and switching off doesn't put
// back the mixer values already written.
void AudioEngine::setUseCoreAutomation (bool on)
{
    useCoreAutomation = on;
}

void AudioEngine::setAutomationTouchedKeys (const juce::var& keys)
{
    // The new list replaces the old one whole; a value that is no array therefore clears it.
    std::vector<std::string> touched;
    if (const auto* array = keys.getArray())
        for (const auto& k : *array)
            touched.push_back (k.toString().toStdString());
    automationTouchedKeys = std::move (touched);
}

// Writes only what differs from the last values it wrote. Keys that are touched, malformed, of an
// unknown control or of the wrong type are passed over one by one, without stopping the rest.
void AudioEngine::aplicarAutomatizacionResuelta (const corvantix::automation::StateMap& resolved)
{
    if (automationInputsStale || clickSections->isActive() || ! masterTransport.isPlaying())
        return;
    // Held across all the writes and the updateGains at the end, so the changes of one tick are
    // made under a single lock.
    const juce::ScopedLock sl (mezclador.getGainsLock());
    bool needsGains = false;
    AutomationRouter writer { *this, trackIdMap };
    for (const auto& [key, value] : resolved)
    {
        if (std::find (automationTouchedKeys.begin(), automationTouchedKeys.end(), key) != automationTouchedKeys.end())
            continue;
        std::string target, control;
        if (! splitKey (key, target, control))
            continue;
        ControlValue v;
        if (control == "volume")
        {
            if (! std::holds_alternative<double> (value))
                continue;
            // Converted before the comparison below, because lastAppliedAutomation holds gains and
            // not decibels.
            v = levelFromDb (std::get<double> (value));
        }
        else if (control == "mute" || control == "solo")
        {
            if (! std::holds_alternative<bool> (value))
                continue;
            v = std::get<bool> (value);
        }
        else
            continue;
        // A steady value is written once, which keeps updateGains from running at every tick.
        if (const auto last = lastAppliedAutomation.find (key); last != lastAppliedAutomation.end() && last->second == v)
            continue;
        if (writer.writeRaw (target, control, v, needsGains))
            lastAppliedAutomation[key] = v;   // a refused write is tried again next tick
    }
    // Called once after the loop, however many keys changed.
    if (needsGains)
        updateGains ({ 0.05f, 0.006f, 0.006f, 0.006f });
}

// Keeps the on/off entries and renames their targets to engine ids; volumes are left out. With
// "t1" mapped to "n7", "t1:mute" becomes "n7:mute", while an unmapped "click:mute" keeps its key.
std::map<std::string, bool> AudioEngine::mapaDeAsertadosNativos (const corvantix::automation::StateMap& resolved) const
{
    std::map<std::string, bool> out;
    for (const auto& [key, value] : resolved)
    {
        std::string target, control;
        if (! std::holds_alternative<bool> (value) || ! splitKey (key, target, control))
            continue;
        const auto it = trackIdMap.find (target);
        out[(it != trackIdMap.end() ? it->second : target) + ":" + control] = std::get<bool> (value);
    }
    return out;
}

// One tick of automation: resolves the state at songSeconds, applies it and returns it as JSON for
// the front end. The text is empty when core automation is off or nobody listens.
juce::String AudioEngine::automatizacionDelTick (double songSeconds)
{
    if (! useCoreAutomation)
    {
        // Takes away the schedule left by earlier ticks, which would otherwise outlive the
        // automation.
        limpiarCronogramaDeStems();
        return {};
    }
    const auto resolved = corvantix::automation::resolveAutomationAtTime (automationCues, songSeconds, currentBpm, automationBaseState,
                                                                          automationOverrides, automationSongMap);
    aplicarAutomatizacionResuelta (resolved);
    recalcularCronogramaDeStems (songSeconds);
    // Tested after the two calls above, so the engine follows the automation even without a
    // listener; only the JSON is saved.
    if (! eventCallback)
        return {};
    // The replace handler turns invalid UTF-8 in a key or text into a substitute character, where
    // the default would throw in the middle of the tick.
    return juce::String::fromUTF8 (corvantix::automation::stateMapToJson (resolved)
                                       .dump (-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}
