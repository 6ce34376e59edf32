// The count source's parameters and voices, and the counts the engine starts outside the play path:
// a standalone count of its own tempo, the spoken count over a count region and the window in
// which the internal sources take over.
#include "engine/transport/Counts.h"

#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/MusicTransport.h"

#include "core/song/CountInSchedule.h"

#include <utility>

namespace corvantix::transport
{
Counts::Counts (Needs n) : needs (std::move (n)) {}

void Counts::setCountVoices (CountVoiceTable voices)
{
    countVoices.swap (voices);   // the count copies what it speaks when it starts
    if (waitingForVoices.has_value() && hasCountVoices())
    {
        const auto w = std::move (*waitingForVoices);
        waitingForVoices.reset();
        startCountInStandalone (w.request, w.suspendHandoff, w.keepCountFlag, w.startOffsetSec);
    }
}

void Counts::prepareCountParameters (double bpm, int numerator, int denominator, int bars)
{
    const double device = needs.deviceRate.load();
    const double clickRate = needs.metronome.getSampleRate() > 0 ? needs.metronome.getSampleRate() : needs.sessionRate.load();
    countInSource.bars = corvantix::state::normalizarLargoDeCuenta (bars);
    countInSource.bpm = bpm;
    countInSource.outputRate = device;
    countInSource.sourceRate = clickRate > 0 ? clickRate : device;
    countInSource.speedRatio = device > 0 ? countInSource.sourceRate / device : 1.0;
    countInSource.numerator = numerator;
    countInSource.denominator = denominator;
    const juce::AudioBuffer<float>* high = nullptr;
    const juce::AudioBuffer<float>* low = nullptr;
    if (needs.metronome.getBuffersForSound (needs.metronome.getSound(), high, low))
    {
        countInSource.highClick = high;
        countInSource.lowClick = low;
    }
}

juce::String Counts::countVoiceKeyFor (const juce::String& sectionName) const
{
    const auto key = sectionName.trim().toLowerCase();
    if (key.isEmpty() || countVoices.count (key) > 0)
        return key.isEmpty() ? juce::String() : key;
    // the guide's own rule: accents, blanks, aliases and numbered sections
    const auto guideKey = needs.guide.getFilenameForSection (sectionName);
    return countVoices.count (guideKey) > 0 ? guideKey : juce::String();
}

void Counts::startCountInStandalone (const StandaloneCountRequest& r, bool suspendHandoffCallback, bool keepCountFlag, double startOffsetSec)
{
    waitingForVoices.reset();
    if (! hasCountVoices())
    {
        // The voices load on a thread of their own after the start: a count asked for before
        // they are here starts when they are (one placed on the song's clock from where the
        // song is by then), rather than never.
        if (r.bpm > 0 && r.numerator > 0 && r.denominator > 0)
        {
            waitingForVoices = CountWaitingForVoices { r, suspendHandoffCallback, keepCountFlag, startOffsetSec };
            needs.debug ("[COUNT-IN] standalone: las voces de la cuenta aun no estan cargadas, empieza cuando lleguen");
        }
        return;
    }
    if (r.bpm <= 0 || r.numerator <= 0 || r.denominator <= 0)
    {
        juce::Logger::writeToLog ("[COUNT-IN] ABORTED: invalid musical metadata bpm=" + juce::String (r.bpm) + " ts=" + juce::String (r.numerator)
                                  + "/" + juce::String (r.denominator));
        return;
    }
    auto key = countVoiceKeyFor (r.sectionKey);
    if (key.isEmpty())
        key = "1";

    prepareCountParameters (r.bpm, r.numerator, r.denominator, r.bars);
    needs.debug ("[COUNT-IN] standalone setParams | bpm=" + juce::String (r.bpm, 1) + " | compases=" + juce::String (countInSource.bars)
                 + " | deviceSR=" + juce::String (countInSource.outputRate, 0) + " | bufferSR=" + juce::String (countInSource.sourceRate, 0)
                 + " | speedRatio=" + juce::String (countInSource.speedRatio, 4) + " (1.0 = pitch correcto)");

    if (r.incoming.clickSound.isNotEmpty())
    {
        const juce::AudioBuffer<float>* high = nullptr;
        const juce::AudioBuffer<float>* low = nullptr;
        if (needs.metronome.getBuffersForSound (r.incoming.clickSound, high, low))
        {
            countInSource.highClick = high;
            countInSource.lowClick = low;
            needs.debug ("[COUNT-CLICK] cuenta de transicion con el timbre de la entrante: " + r.incoming.clickSound);
        }
        else
            needs.debug ("[COUNT-CLICK] timbre \"" + r.incoming.clickSound + "\" de la entrante NO esta cargado -> la cuenta usa el activo");
    }
    // The count before this one, if it still sounds, is replaced: what it held is given back.
    finishStandaloneCount();
    if (suspendHandoffCallback)
        handoffSuspensions.fetch_add (1);
    standaloneCount = { true, keepCountFlag, suspendHandoffCallback };
    countSounding = true;
    // Placed on the playing song's clock, the audio thread starts it (and marks it over the music).
    const bool placed = r.atSec >= 0 && needs.sessionRate.load() > 0;
    // Over a song that plays the count only sounds beside it: the router must not hold the music back.
    const bool overMusic = ! placed && needs.master.isPlaying();
    if (overMusic)
        needs.routerFlags.musicRunning = true;

    std::array<float, 4> levels {};
    const bool withLevels = r.incoming.useIncoming;
    if (withLevels)
    {
        levels = corvantix::counts::layerLevelsFromDb (r.incoming);
        needs.debug ("[COUNT-CLICK] capas de la entrante | acento=" + juce::String (r.incoming.accentDb, 1) + " 1/4=" + juce::String (r.incoming.quarterDb, 1)
                     + " 1/8=" + juce::String (r.incoming.eighthDb, 1) + " 1/16=" + juce::String (r.incoming.sixteenthDb, 1) + " dB (-60 = apagada)");
    }
    // A placed count replaces whatever count sounds or waits: that one goes quiet at once, and
    // this one waits for its own place.
    if (placed)
        countInSource.quietForTheNext();
    armCountPrelude (r.preludeIndicationIds, r.preludeMarkerIds, r.preludeGapSeconds);   // none: any earlier one goes
    countInSource.startCountIn (key, ! placed, withLevels ? levels.data() : nullptr, std::max (startOffsetSec, 0.0));
    if (placed)
    {
        countInSource.startAtPlace ((juce::int64) std::llround (r.atSec * needs.sessionRate.load()));
        needs.debug ("[COUNT-IN] standalone en el reloj de la cancion: empieza a " + juce::String (r.atSec, 3) + "s de su transporte");
    }
    // Once the count runs, the router mixes it over the music until it ends (set before, a block
    // between would find no count and clear it).
    if (overMusic)
        needs.routerFlags.countOverMusic = true;
    countInSource.clickOn = r.renderClicks;
    countInSource.voiceOn = r.renderVoice;
    countInSource.clickLevelOverride = r.clickGain;
    countInSource.voiceLevelOverride = r.voiceGain;
    if (r.clickGain >= 0 || r.voiceGain >= 0)
        needs.debug (juce::String::fromUTF8 ("[COUNT-MIX] PIN override (cuenta de transici\xc3\xb3n) \xe2\x86\x92 click=") + juce::String (r.clickGain, 3)
                     + " voz=" + juce::String (r.voiceGain, 3) + " | mientras dure, el strip VIVO no gobierna la cuenta");

    juce::Logger::writeToLog ("AudioEngine: Standalone count-in started at BPM " + juce::String (r.bpm) + " (" + juce::String (r.numerator) + "/"
                              + juce::String (r.denominator) + ") section: " + r.sectionKey);
}

void Counts::finishStandaloneCount()
{
    if (! std::exchange (standaloneCount.watching, false))
        return;
    if (! standaloneCount.keepCountFlag)
        countSounding = false;
    if (standaloneCount.suspendedHandoff)
        handoffSuspensions.fetch_sub (1);   // the end of a count starts the music again
}

void Counts::tick()
{
    // A standalone count is over once its source neither waits for its place, counts nor rings.
    // The wait is read on both sides: the audio thread marks a count counting before its wait
    // ends, and waiting before it stops counting.
    if (standaloneCount.watching && ! countInSource.isWaitingForItsPlace() && ! countInSource.active.load() && ! countInSource.tailRinging.load()
        && ! countInSource.isWaitingForItsPlace())
        finishStandaloneCount();
}

int Counts::startPlacedCountInBlock (const BlockClock& clock, int blockLength) noexcept
{
    const int at = countInSource.startOnTheSongsClock (clock, blockLength);
    if (at >= 0)
    {
        // Over the song that plays: it sounds beside the music, which the router must not hold back.
        needs.routerFlags.musicRunning = true;
        needs.routerFlags.countOverMusic = true;
    }
    return at;
}

void Counts::stopCountInStandalone()
{
    waitingForVoices.reset();
    countSounding.exchange (false);
    // Given back now, not when the tick next finds the source quiet: a count started on it in
    // the same turn (a next song counted in) must start its music when it ends.
    finishStandaloneCount();
    countInSource.cancelCountIn();
    countInSource.regionVoiceActive = false;
    countInSource.tailRinging = false;
    juce::Logger::writeToLog ("AudioEngine: Standalone count-in cancelled");
}

void Counts::startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r, double sampleRate)
{
    const double rate = sampleRate > 0 ? sampleRate : needs.deviceRate.load();
    if (r.bpm <= 0 || ! (rate > 0))
        return;
    countRegion.startSec = r.regionStartSec;
    countRegion.endSec = r.regionEndSec;
    const auto key = countVoiceKeyFor (r.sectionKey);
    const auto plan = corvantix::counts::planRegionVoice (r.bpm, r.numerator, r.denominator, key, r.bars, r.voiceDelaySec, r.voiceSpanSec, rate);
    countInSource.bars = corvantix::state::normalizarLargoDeCuenta (r.bars);
    countInSource.bpm = r.bpm;
    countInSource.outputRate = rate;
    countInSource.sourceRate = needs.metronome.getSampleRate() > 0 ? needs.metronome.getSampleRate() : needs.sessionRate.load();
    countInSource.speedRatio = countInSource.sourceRate / rate;
    countInSource.numerator = r.numerator;
    countInSource.denominator = r.denominator;
    countInSource.startVoiceOverlay (plan.beats, plan.lengthSamples, ! r.armAfterCountIn);
    needs.debug ("[COUNT-VOICE] region voice overlay (designed) | voices=" + juce::String ((int) plan.beats.size()) + " | bpm=" + juce::String (r.bpm, 1)
                 + " | ts=" + juce::String (r.numerator) + "/" + juce::String (r.denominator) + " | totalSec=" + juce::String (plan.scheduleSeconds, 3)
                 + " | compases=" + juce::String (countInSource.bars) + " | delaySec=" + juce::String (r.voiceDelaySec, 3)
                 + " | spanSec=" + juce::String (r.voiceSpanSec, 3) + " | announce=\"" + key + "\""
                 + (r.armAfterCountIn ? " | ARMADO (activa en handoff del frente C2)" : ""));
}

void Counts::setCountSourceWindow (double startSec, double endSec, bool muteClick, bool muteGuide)
{
    auto& w = countSourceWindow;
    const bool hadWindow = w.inicio.load() >= 0;
    w.clicActivo = false;
    w.guiaActiva = false;
    w.clicDentro = false;
    w.guiaDentro = false;
    // The song's click and guide tracks compare the window with their own read positions: session samples.
    const auto samples = corvantix::counts::countSourceWindowSamples (startSec, endSec, muteClick, muteGuide, needs.tempoRatio, needs.stretchDelaySec, needs.sessionRate.load());
    if (samples)
    {
        w.inicio = samples->first;
        w.fin = samples->second;
        w.clicActivo = muteClick;
        w.guiaActiva = muteGuide;
        needs.debug ("[COUNT-SOURCE] ventana de fuentes [" + juce::String (startSec, 3) + ".." + juce::String (endSec, 3) + "]s | se calla la pista: click="
                     + (muteClick ? "Y" : "N") + " guia=" + (muteGuide ? "Y" : "N") + " | interno adentro: click="
                     + juce::String (w.gananciaDelClic.load(), 3) + " voz=" + juce::String (w.gananciaDeLaGuia.load(), 3));
        return;
    }
    w.inicio = -1;
    w.fin = -1;
    if (hadWindow)
        needs.debug ("[COUNT-SOURCE] ventana de fuentes retirada");
}

void Counts::armCountPrelude (const juce::StringArray& ids, const juce::StringArray& markerIds, double gapSeconds)
{
    if (ids.isEmpty())
    {
        countInSource.clearPendingPrelude();
        return;
    }
    // Only what the guide already holds: the count cannot wait for a file to be read.
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> buffers;
    juce::StringArray labels;
    for (int i = 0; i < ids.size(); ++i)
    {
        auto buffer = needs.guide.getIndicationBuffer (ids[i]);
        if (buffer == nullptr)
        {
            needs.debug ("[COUNT-PRELUDE] indicacion no residente, se salta: " + ids[i]);
            continue;
        }
        buffers.push_back (std::move (buffer));
        if (i < markerIds.size())
            labels.add (markerIds[i]);
    }
    if (buffers.empty())
    {
        countInSource.clearPendingPrelude();
        return;
    }
    const auto count = (int) buffers.size();
    countInSource.armPrelude (std::move (buffers), gapSeconds, labels.joinIntoString ("|"));
    needs.debug ("[COUNT-PRELUDE] armado: " + juce::String (count) + " voz/voces, gap=" + juce::String (gapSeconds, 3) + "s");
}
} // namespace corvantix::transport
