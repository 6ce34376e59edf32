// The song's automation on the engine: the inputs the front end sends, resolved at every tick
// and written into the same settings the mixer controls write.
#include "engine/automation/SongAutomation.h"

#include "core/song/AutomationJson.h"
#include "core/song/ClickMuteWindows.h"
#include "platform/json/Utf8Text.h"

namespace
{
using corvantix::automation::StateMap;

/** "target:control"; false when there is no ":" or it comes first. */
bool splitKey (const std::string& key, std::string& target, std::string& control)
{
    // The split is at the first colon: "click:volume" gives "click" and "volume", while
    // "a:b:volume" gives "a" and "b:volume", which matches no control and is skipped when writing.
    const auto colon = key.find (':');
    if (colon == std::string::npos || colon == 0)
        return false;
    target = key.substr (0, colon);
    control = key.substr (colon + 1);
    return true;
}

/** Levels are decibels; the engine's rule: nothing at or below -60 dB. */
float levelFromDb (double db)
{
    const auto narrowed = (float) db;
    return corvantix::loading::gananciaDesdeDb (narrowed);
}
} // namespace

SongAutomation::SongAutomation (Needs n) : needs (std::move (n)) {}

//==============================================================================
void SongAutomation::setCoreAutomationInputs (const nlohmann::json& inputs)
{
    namespace a = corvantix::automation;
    // Static, because member returns a reference to it; a local null would be gone by the time the
    // caller read it.
    static const nlohmann::json none;
    // A missing key, or an input that is not an object, reads as null. Each call therefore
    // replaces the whole set of inputs instead of merging into the earlier ones.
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
    auto overrides = a::parseOverrides (member ("overrides"));
    // Compares which controls are overridden, in order, and ignores their values. The same
    // controls in another order count as a change.
    const auto sameControls = [] (const std::vector<a::Override>& x, const std::vector<a::Override>& y)
    {
        return x.size() == y.size()
            && std::equal (x.begin(), x.end(), y.begin(), [] (const a::Override& l, const a::Override& r) { return l.targetId == r.targetId && l.control == r.control; });
    };
    // the box's windows were computed from the overrides of the section's start
    if (! sameControls (overrides, automationOverrides))
        desarmarVentanasDelRecuadro();
    // Replaced only after the comparison above, which needs the previous list.
    automationOverrides = std::move (overrides);
    automationSongMap = a::parseSongMapContext (member ("songMap"));

    // Which entry becomes current when a boundary jump lands at "destinoSec".
    automationJumpTarget = { -1.0, -1 };
    if (const auto& jump = member ("alSaltar"); jump.is_object())
    {
        const auto d = jump.contains ("destinoSec") && jump["destinoSec"].is_number() ? jump["destinoSec"].get<double>() : -1.0;
        const auto i = jump.contains ("index") && jump["index"].is_number() ? jump["index"].get<double>() : -1.0;
        // The upper bound keeps the cast to int in range, and NaN fails the comparisons. Anything
        // refused leaves the pair at -1, which means no jump is armed.
        if (d >= 0 && i >= 0 && i < 2147483647.0)
            automationJumpTarget = { d, (int) i };
    }
    const auto& fingerprint = member ("clickCuesFingerprint");
    const auto newFingerprint = fingerprint.is_string() ? fingerprint.get<std::string>() : std::string();
    if (newFingerprint != clickCuesFingerprint && clickSectionActive())
    {
        desarmarVentanasDelRecuadro();
        needs.log (juce::String::fromUTF8 ("[CLICK-GATE] ventanas del recuadro DESARMADAS \xe2\x80\x94 los puntos del recuadro cambiaron con la click sonando"));
    }
    // Stored even when no click section is running, so the next comparison is against the latest
    // inputs and not against an older set.
    clickCuesFingerprint = newFingerprint;

    trackIdMap.clear();
    if (const auto& ids = member ("trackIdMap"); ids.is_object())
        for (const auto& [targetId, engineId] : ids.items())
            if (engineId.is_string())
                trackIdMap[targetId] = engineId.get<std::string>();
    // Forgetting what was written makes the next applied tick write every resolved value again,
    // including those that did not change with the new inputs.
    lastAppliedAutomation.clear();
    // Must be cleared before the mute window is published on the next line, because that call
    // passes the flag on as inputsPending.
    automationInputsStale = false;
    publicarVentanaDeMuteDelClic (needs.songPosition);
}

void SongAutomation::setUseCoreAutomation (bool on)
{
    useCoreAutomation = on;
    // Switching off drops the published windows at once. Switching on publishes nothing here; the
    // next tick does it.
    if (! on)
        needs.clickMuteWindows().clearForNewContext (needs.exportBusy());
}

void SongAutomation::setAutomationTouchedKeys (const juce::var& keys)
{
    std::vector<std::string> touched;
    // Anything other than an array gives an empty list, which releases every touched key.
    if (const auto* array = keys.getArray())
        for (const auto& k : *array)
            touched.push_back (k.toString().toStdString());
    if (touched != automationTouchedKeys)
        desarmarVentanasDelRecuadro();
    automationTouchedKeys = std::move (touched);
}

// True only when a running section had armed windows and they were taken away; otherwise nothing
// changes.
bool SongAutomation::desarmarVentanasDelRecuadro()
{
    if (! clickSectionActive() || needs.metronome.armedBoxWindows() == 0)
        return false;
    needs.metronome.disarmBoxWindows();
    return true;
}

void SongAutomation::publicarVentanaDeMuteDelClic (double songSeconds)
{
    ClickMuteWindows::Automation a;
    a.inUse = useCoreAutomation;
    a.inputsPending = automationInputsStale;
    a.exportRunning = needs.exportBusy();
    // Passed as a function so the window can be computed for whatever time is asked for. It
    // captures this and reads the cues, overrides and map when called, so it must not outlive this
    // object.
    a.compute = [this] (double t)
    {
        float level = 0;
        bool soloed = false;
        // The call fills both a level and a flag; for solo only the flag matters, and level is
        // there to satisfy the signature.
        needs.mixer.leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::solo, level, soloed);
        return corvantix::automation::computeClickMuteWindow (automationCues, automationOverrides, automationSongMap, t, soloed);
    };
    needs.clickMuteWindows().publishClickAutomationMuteWindow (songSeconds, a);
}

void SongAutomation::armSongMapIndexForJump (int index, double landingSec)
{
    automationJumpTarget = { landingSec, index };
}

// Called with the place where a jump landed. A landing within 0.05 s of the armed one matches: for
// a target of 42.00 s, 42.03 is accepted and 42.08 is not.
void SongAutomation::aplicarSaltoAOtraAparicion (double landing)
{
    // the entry the front end named for this jump becomes the automation's current one
    if (automationJumpTarget.destinoSec >= 0 && std::abs (landing - automationJumpTarget.destinoSec) <= 0.05)
    {
        // The engine and the automation each hold the current entry, so both are set together;
        // otherwise the cues would be resolved for a different appearance than the one playing.
        needs.currentSongMapIndex = automationJumpTarget.index;
        automationSongMap.index = automationJumpTarget.index;
        // Disarmed after one use, so a later landing at the same second does not switch the entry
        // again.
        automationJumpTarget = { -1.0, -1 };
    }
}

// Writes the resolved values that differ from lastApplied and returns the keys written. The song
// and a click section pass their own lastApplied maps, so each compares only against what it wrote
// itself.
std::vector<std::string> SongAutomation::escribirEstadoResuelto (const corvantix::automation::StateMap& resolved,
                                                             std::map<std::string, ControlValue>& lastApplied)
{
    std::vector<std::string> written;
    // Held from the first write through the gain update, so other code that takes this lock cannot
    // see a state that is only partly applied.
    const juce::ScopedLock sl (needs.mixer.getGainsLock());
    bool needsGains = false;
    auto writer = routerFor (trackIdMap);
    for (const auto& [key, value] : resolved)
    {
        // A key in the touched list is left to whoever is moving that control; writing it would
        // pull the control back at the next tick.
        if (std::find (automationTouchedKeys.begin(), automationTouchedKeys.end(), key) != automationTouchedKeys.end())
            continue;
        std::string target, control;
        if (! splitKey (key, target, control))
            continue;
        ControlValue v;
        if (control == "volume")
        {
            // A value of the wrong type is skipped here, since std::get would throw on it.
            if (! std::holds_alternative<double> (value))
                continue;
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
        // Only changes are written: a level resolved as -6 dB for ten ticks is written once. A
        // mixer control moved in between therefore keeps its setting until the automation resolves
        // something else or lastApplied is cleared.
        if (const auto last = lastApplied.find (key); last != lastApplied.end() && last->second == v)
            continue;
        if (writer.writeRaw (target, control, v, needsGains))
        {
            lastApplied[key] = v;   // a refused write is tried again next tick
            written.push_back (key);
        }
    }
    // One update for the whole pass, however many keys were written. Master and bus writes do not
    // raise the flag, so a pass with only those skips it.
    if (needsGains)
        needs.updateGains ({ 0.05f, 0.006f, 0.006f, 0.006f });
    return written;
}

void SongAutomation::aplicarAutomatizacionResuelta (const corvantix::automation::StateMap& resolved)
{
    // Nothing is written from stale inputs or while the song is stopped, which leaves the controls
    // free then. A running click section writes its own automation in sectionTick, and the song's
    // would compete with it for the same settings.
    if (automationInputsStale || clickSectionActive() || ! needs.transport.isPlaying())
        return;
    escribirEstadoResuelto (resolved, lastAppliedAutomation);
}

// Keeps the flags only and puts the engine's track id in the key: with "t1" mapped to "7",
// "t1:mute" becomes "7:mute". A target without a translation, such as "click", keeps its name.
std::map<std::string, bool> SongAutomation::mapaDeAsertadosNativos (const corvantix::automation::StateMap& resolved) const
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

// Computes the two gains here and leaves them in atomics, so that restoreGains can pick them up on
// the audio thread without touching the mixer.
void SongAutomation::refrescarGainesDeRestauracionConAsertados (const std::map<std::string, bool>& asserted)
{
    const auto seeds = needs.mixer.semillasConAsertados (asserted);
    restoreSeedClick.store (seeds.click);
    restoreSeedGuide.store (seeds.guide);
}

void SongAutomation::refrescarSemillasTrasRecalcular()
{
    // The seeds must follow whichever automation is in charge: the section's assertions while one
    // runs, the song's otherwise.
    refrescarGainesDeRestauracionConAsertados (clickSectionActive() ? clickAutomation.getAssertions() : songAssertions);
}

juce::String SongAutomation::automatizacionDelTick (double songSeconds)
{
    // Published even when this automation is off, because the in-use flag travels with it and the
    // receiver has to learn of it.
    publicarVentanaDeMuteDelClic (songSeconds);
    if (! useCoreAutomation)
    {
        limpiarCronogramaDeStems();
        return {};
    }
    const auto resolved = corvantix::automation::resolveAutomationAtTime (automationCues, songSeconds, needs.currentBpm, automationBaseState,
                                                                          automationOverrides, automationSongMap);
    aplicarAutomatizacionResuelta (resolved);
    // While a section runs, the seeds belong to its assertions; refreshing them from the song here
    // would overwrite those at every tick.
    if (! clickSectionActive())
    {
        songAssertions = mapaDeAsertadosNativos (resolved);
        refrescarGainesDeRestauracionConAsertados (songAssertions);
    }
    recalcularCronogramaDeStems (songSeconds);
    // The state is turned into text only on request. The empty string makes the playback report
    // leave the key out.
    if (! needs.stateWanted())
        return {};
    // The replace handler puts a replacement character in place of invalid UTF-8, where the
    // default handler would throw in the middle of a tick.
    return corvantix::json::textFromUtf8Checked (corvantix::automation::stateMapToJson (resolved)
                                       .dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

//==============================================================================
// A running click section's own automation, placed on its box rather than on the song.

namespace
{
// A box position is not a place in the song, so sections resolve against a default context. Being
// static, it can be returned by reference.
const corvantix::automation::SongMapContext& sinMapa()
{
    static const corvantix::automation::SongMapContext none;
    return none;
}
}

corvantix::automation::StateMap SongAutomation::ClickAutomation::resolverEn (double boxSeconds) const
{
    // the section's own beats: a transition of n beats lasts n x 60 / bpm x 4 / denominator seconds
    return corvantix::automation::resolveAutomationAtTime (cues, boxSeconds, bpm * denominator / 4.0, base, owner.automationOverrides, sinMapa());
}

bool SongAutomation::ClickAutomation::restoreGains() noexcept
{
    // audio thread, inside the click's block: the click's level comes back at once, before the
    // block is scaled, so the beat on the window's end sounds on its sample; the guide ramps.
    const float click = owner.restoreSeedClick.load(), guide = owner.restoreSeedGuide.load();
    // A negative seed means there is no gain to restore, so that strip is left alone. Zero is a
    // real value and restores silence.
    if (click >= 0)
        owner.needs.clickStripGain.setGainFromAudioThread (click, 0.0f);
    if (guide >= 0)
        owner.needs.guideStripGain().setGainFromAudioThread (guide, 0.006f);
    // False tells the caller that neither strip was set here.
    return click >= 0 || guide >= 0;
}

// Adds and overwrites but does not remove, so a flag asserted once stays in the map until the
// section ends or another starts.
void SongAutomation::ClickAutomation::actualizarAsertados (const corvantix::automation::StateMap& resolved)
{
    for (const auto& [key, flag] : owner.mapaDeAsertadosNativos (resolved))
        assertions[key] = flag;
}

bool SongAutomation::ClickAutomation::clickSoloed() const
{
    float v = 0;
    bool f = false;
    owner.needs.mixer.leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::solo, v, f);
    return f;
}

void SongAutomation::ClickAutomation::sectionStarted (const Start& start)
{
    cues = start.cues;
    sampleRate = start.sampleRate;
    bpm = start.bpm;
    // A missing denominator counts as 4, which leaves the tempo unscaled in resolverEn.
    denominator = start.denominator > 0 ? start.denominator : 4;
    // The base: the click base values, then the song's, then what the controls hold now.
    base = owner.automationClickBaseState;
    // emplace does not replace an existing key, so a click base value wins over the song's value
    // for the same control.
    for (const auto& [k, v] : owner.automationBaseState)
        base.emplace (k, v);
    auto reader = owner.routerFor (owner.trackIdMap);
    for (const auto& cue : cues)
        for (const auto& action : cue.actions)
        {
            const auto key = corvantix::automation::keyOf (action.targetId, action.control);
            ControlValue now;
            // Only controls used by a cue and absent from both bases are read. Without this they
            // would have no starting value from which to resolve the time before their first cue.
            if (base.count (key) == 0 && reader.read (action.targetId, action.control, now))
            {
                if (const auto* level = std::get_if<float> (&now))
                    base[key] = *level > 0 ? 20.0 * std::log10 ((double) *level) : -100.0;
                else
                    base[key] = std::get<bool> (now);
            }
        }
    // With nothing remembered, the first tick of the section writes every value it resolves.
    lastApplied.clear();
    assertions.clear();
    pass = -1;
    // Starting from the section's own start keeps cues that lie before it from being logged as
    // crossed.
    lastSample = start.startSamples;
    // Works out the flags in force at the start before any tick has run: sample 96000 at 48000 Hz
    // resolves at 2.0 s. Nothing is written to the mixer here.
    if (! cues.empty())
        actualizarAsertados (resolverEn (start.startSamples > 0 && sampleRate > 0 ? (double) start.startSamples / sampleRate : 0.0));
    // a section that replaces another keeps restoring what its own automation asserts
    if (start.replacing && ! assertions.empty())
        owner.refrescarGainesDeRestauracionConAsertados (assertions);
    else
    {
        // -1 tells restoreGains to leave the strip alone, so gains prepared for earlier playback
        // are not brought back in this section.
        owner.restoreSeedClick.store (-1.0f);
        owner.restoreSeedGuide.store (-1.0f);
    }
}

void SongAutomation::ClickAutomation::sectionTick (double secondsInIteration, juce::int64 iterationCounter)
{
    // Written as negated comparisons so that a NaN rate or tempo also stops here.
    if (cues.empty() || ! (sampleRate > 0) || ! (bpm > 0) || secondsInIteration < 0)
        return;
    pass = iterationCounter;
    const auto p = (juce::int64) (secondsInIteration * sampleRate);
    const auto resolved = resolverEn (secondsInIteration);
    // This scan only feeds the log; the values come from resolverEn and do not depend on which
    // cues were crossed.
    if (lastSample < p)
        for (const auto& cue : cues)
        {
            const auto c = (juce::int64) (cue.time * sampleRate);
            // The range includes its start and excludes its end, so a cue is not logged in two
            // neighbouring ticks. Going from 4800 to 5760, a cue at 4800 is logged now and one at
            // 5760 waits for the next tick.
            if (c < lastSample || c >= p)
                continue;
            juce::StringArray controls;
            for (const auto& a : cue.actions)
                controls.add (corvantix::json::textFromUtf8Checked (a.targetId.substr (0, 8)) + ":" + corvantix::json::textFromUtf8Checked (a.control));
            owner.needs.log ("[CLICK-AUTO] cruzado punto @" + juce::String (c) + "smp (" + juce::String ((double) c / sampleRate, 3)
                                     + "s del recuadro) | detectado a los +" + juce::String ((double) (p - c) / sampleRate * 1000.0, 1)
                                     + "ms | controles=" + controls.joinIntoString (",") + " | reloj=" + juce::String (owner.needs.router.samplesRendered.load()));
        }
    lastSample = p;
    // Assertions are updated even with the song stopped, before the check below, so they are
    // current whenever the seeds are recalculated.
    actualizarAsertados (resolved);
    if (! owner.needs.transport.isPlaying())
        return;
    const auto written = owner.escribirEstadoResuelto (resolved, lastApplied);
    if (! written.empty())
    {
        juce::StringArray keys;
        for (const auto& k : written)
            keys.add (corvantix::json::textFromUtf8Checked (k));
        owner.needs.log ("[CLICK-AUTO] motor escribio @" + juce::String (p) + "smp (" + juce::String (secondsInIteration, 3)
                                 + "s del recuadro) | " + keys.joinIntoString (","));
    }
}

// Without cues, sectionTick returns at once. With the seeds at -1, nothing of the section is
// restored until new ones are stored, which the song's tick does when its automation is in use and
// no section is active.
void SongAutomation::ClickAutomation::sectionEnded()
{
    cues.clear();
    lastApplied.clear();
    assertions.clear();
    owner.restoreSeedClick.store (-1.0f);
    owner.restoreSeedGuide.store (-1.0f);
}
