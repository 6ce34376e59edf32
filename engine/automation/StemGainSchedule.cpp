// Automation cuts of the song's tracks on their exact sample: every tick looks half a second
// ahead, works out each track's gain after every instantaneous cue there, and hands those
// changes to the track's gain stage, which applies them where its input reaches them.
#include "engine/automation/SongAutomation.h"
#include "platform/json/Utf8Text.h"

#include <optional>

namespace
{
constexpr double kHorizonSec = 0.5;
constexpr float kCutRampSec = 0.006f;
// Each cut adds at most one change per track, so capping the cuts at the gain stage's capacity
// keeps every track's list within what the stage can hold.
constexpr int kMaxCuts = SmoothedGainAudioSource::maxScheduled;
}

// Runs on every tick that has nothing to schedule, so the armed flag makes repeated calls return
// at once. Forgetting the last log key lets the same schedule be logged again when it is next
// armed.
void SongAutomation::limpiarCronogramaDeStems()
{
    if (! cutScheduleArmed)
        return;
    for (auto& [id, t] : needs.tracks)
        if (t != nullptr && t->gainStage != nullptr)
            t->gainStage->publicarCronograma (nullptr, 0);
    cutScheduleArmed = false;
    lastCutScheduleLog.clear();
}

// Rebuilds the whole schedule on every tick: collect the cut times, resolve the automation at each
// one, turn that state into track gains, and queue a change only where a gain differs from the one
// before it. Each publication states the current plan in full, so nothing has to be patched when
// cues, flags or tempo change.
void SongAutomation::recalcularCronogramaDeStems (double now)
{
    namespace a = corvantix::automation;
    const double rate = needs.songSampleRate.load();
    // Written as a negated comparison, the rate test also rejects NaN. Any failing condition
    // withdraws a schedule that an earlier tick armed.
    if (! useCoreAutomation || automationInputsStale || clickSectionActive() || ! needs.transport.isPlaying()
        || automationCues.empty() || ! (rate > 0) || needs.tracks.empty())
    {
        limpiarCronogramaDeStems();
        return;
    }

    // Never past the end of the song-map entry playing now.
    double horizon = now + kHorizonSec;
    // With a section starting at 10 s, lasting 8 s and trimmed by 0.5 s at its end, the horizon
    // stops at 17.5 s even when now is 17.2 s. The index is clamped because it may lie outside the
    // entries.
    if (automationSongMap.active && ! automationSongMap.entries.empty())
    {
        const auto& entries = automationSongMap.entries;
        const auto& entry = entries[(size_t) juce::jlimit (0, (int) entries.size() - 1, automationSongMap.index)];
        if (const auto* section = a::findSection (automationSongMap.sections, entry.sectionId))
            horizon = std::min (horizon, section->startTime + section->duration - entry.trimEnd);
    }

    std::vector<double> cuts;
    for (const auto& cue : automationCues)
    {
        // A cue at exactly now is no longer ahead, so it is left out. Stopping at the first cue
        // past the horizon relies on the cues being sorted by time.
        if (cue.time <= now)
            continue;
        if (cue.time > horizon)
            break;
        // Cues with a transition are not cuts and stay out of the schedule. Several cues at one
        // time give a single entry, since the state is resolved once per instant; comparing with
        // the last entry is enough in sorted order.
        if (cue.transitionBeats <= 0 && (cuts.empty() || cuts.back() != cue.time))
            cuts.push_back (cue.time);
        if ((int) cuts.size() >= kMaxCuts)
            break;
    }
    if (cuts.empty())
    {
        limpiarCronogramaDeStems();
        return;
    }

    // Held to the end of the method, so code that takes the same lock cannot change flags or gains
    // between reading the baseline and publishing the lists.
    const juce::ScopedLock sl (needs.mixer.getGainsLock());
    using Control = corvantix::loading::MezcladorDePistas::Control;
    auto flagOf = [this] (bool guide, Control c) { float v = 0; bool f = false; needs.mixer.leerClicOGuia (guide, c, v, f); return f; };
    const bool clickSoloNow = flagOf (false, Control::solo), guideSoloNow = flagOf (true, Control::solo);
    auto forcedSilent = [this] (const TrackStream& t)
    {
        return (needs.mixer.clickSourceInternal && t.instrumentType == "CLICK") || (needs.mixer.guideSourceInternal && t.instrumentType == "CUES");
    };
    auto levelling = [] (const TrackStream& t) { return corvantix::loading::pistaEntraEnLaNivelacion (t.instrumentType, t.group) ? t.nivelacion : 1.0f; };

    // Baseline: what the last recalculation gave each track.
    const bool anySoloNow = needs.mixer.computeAnySolo();
    std::map<juce::String, float> baseline;
    std::map<juce::String, std::vector<corvantix::audio::GainChange>> lists;
    // Solo wins over the track's own mute, and a solo elsewhere silences a track that is not
    // soloed. An audible track with gain 0.8 and levelling 0.5 starts from 0.4.
    for (const auto& [id, t] : needs.tracks)
        if (t != nullptr)
            baseline[id] = (forcedSilent (*t) || ! (t->solo || ! (t->mute || anySoloNow)) ? 0.0f : t->gain) * levelling (*t);

    // Dividing a cue time by this ratio gives played time. At 120 against an original 100 the
    // ratio is 1.2, so a cue at 12 s falls at 10 s; with 0.1 s of delay and a rate of 48000 it
    // becomes sample 484800. Without two positive tempos the ratio is 1.
    const double ratio = needs.currentBpm > 0 && needs.originalBpm > 0 ? needs.currentBpm / needs.originalBpm : 1.0;
    const double latency = needs.stretchDelaySec;
    std::vector<juce::int64> positions;
    for (const double t : cuts)
    {
        const auto state = a::resolveAutomationAtTime (automationCues, t, needs.currentBpm, automationBaseState, automationOverrides, automationSongMap);
        bool clickSolo = clickSoloNow, guideSolo = guideSoloNow;
        struct Resolved { std::optional<float> volume; std::optional<bool> mute, solo; };
        std::map<juce::String, Resolved> resolved;
        for (const auto& [key, value] : state)
        {
            // A control the person is holding keeps its live value in the prediction instead of
            // the automated one.
            if (std::find (automationTouchedKeys.begin(), automationTouchedKeys.end(), key) != automationTouchedKeys.end())
                continue;
            const auto colon = key.find (':');
            if (colon == std::string::npos || colon == 0)
                continue;
            const auto target = key.substr (0, colon), control = key.substr (colon + 1);
            const bool* flag = std::get_if<bool> (&value);
            if (target == "click" || target == "guide")
            {
                // Only the solo of the click or guide matters here, because it silences the
                // tracks; their volume and mute do not affect a track's gain.
                if (control == "solo" && flag != nullptr)
                    (target == "click" ? clickSolo : guideSolo) = *flag;
                continue;
            }
            const auto mapped = trackIdMap.find (target);
            if (mapped == trackIdMap.end() || mapped->second.empty())
                continue;
            auto& r = resolved[corvantix::json::textFromUtf8Checked (mapped->second)];
            if (control == "volume")
            {
                if (const double* db = std::get_if<double> (&value))
                    r.volume = corvantix::loading::gananciaDesdeDb ((float) *db);
            }
            else if (control == "mute" && flag != nullptr)
                r.mute = *flag;
            else if (control == "solo" && flag != nullptr)
                r.solo = *flag;
        }
        // Needs its own pass over the tracks before any gain is worked out, since one solo decides
        // whether all the others sound. A track whose solo is not automated counts with its live
        // flag.
        bool anyTrackSolo = false;
        for (const auto& [id, tr] : needs.tracks)
            if (tr != nullptr)
            {
                const auto it = resolved.find (id);
                anyTrackSolo = anyTrackSolo || (it != resolved.end() && it->second.solo ? *it->second.solo : tr->solo);
            }
        const bool systemSolo = clickSolo || guideSolo;
        const auto sample = (juce::int64) std::llround (rate * (t / ratio + latency));
        positions.push_back (sample);
        for (const auto& [id, tr] : needs.tracks)
        {
            if (tr == nullptr)
                continue;
            const auto it = resolved.find (id);
            const Resolved r = it != resolved.end() ? it->second : Resolved {};
            // Whatever the automation does not state falls back to the track's live value.
            const bool soloed = r.solo.value_or (tr->solo), muted = r.mute.value_or (tr->mute);
            const float volume = r.volume.value_or (tr->gain);
            float gain = 0.0f;
            if (! forcedSilent (*tr) && (soloed || ! (muted || systemSolo || anyTrackSolo)))
                gain = volume;
            gain *= levelling (*tr);
            // The baseline moves only when a change is queued, so each cut is compared with the
            // last scheduled gain. For 0.8, 0, 0 only the first drop to 0 is queued.
            if (std::abs (gain - baseline[id]) >= 0.0001f)
            {
                baseline[id] = gain;
                lists[id].push_back ({ sample, gain, kCutRampSec });
            }
        }
    }

    juce::String summary;
    for (const auto& [id, tr] : needs.tracks)
    {
        if (tr == nullptr || tr->gainStage == nullptr)
            continue;
        auto& stage = *tr->gainStage;
        // The stage's count is cumulative, so a rise since the previous tick means that scheduled
        // changes were applied in between.
        if (const int fired = stage.getAppliedChanges(); fired > cutFiredSeen[id])
            needs.log ("[STEM-AUTO] disparo en la muestra | pista=" + id + " | acumulado=" + juce::String (fired)
                              + " | ganancia pedida=" + juce::String (stage.getTargetGain(), 3));
        cutFiredSeen[id] = stage.getAppliedChanges();
        const auto it = lists.find (id);
        // A track without changes still gets an empty list, which withdraws what an earlier tick
        // may have published for it.
        if (it != lists.end() && ! it->second.empty())
        {
            stage.publicarCronograma (it->second.data(), (int) it->second.size());
            summary << (summary.isEmpty() ? "" : ",") << id << "=" << juce::String (it->second.front().gain, 3);
        }
        else
            stage.publicarCronograma (nullptr, 0);
    }
    cutScheduleArmed = true;

    // The key holds the first cut's time and each changing track's first gain, so a schedule that
    // stays the same over many ticks is logged once.
    const auto key = juce::String (cuts.front(), 3) + "|" + summary;
    if (key != lastCutScheduleLog)
    {
        lastCutScheduleLog = key;
        needs.log ("[STEM-AUTO] cronograma armado | 1er punto @" + juce::String (cuts.front(), 3) + "s de fuente = muestra "
                          + juce::String (positions.front()) + " | puntos=" + juce::String ((int) cuts.size()) + " | pistas="
                          + (summary.isNotEmpty() ? summary : juce::String ("(ninguna cambia)")) + " | rampa del corte=6ms");
    }
}
