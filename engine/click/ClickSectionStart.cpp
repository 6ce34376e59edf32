// Message thread: a click section starts, its plan built and published, the click's fixed grid
// started or adopted.
#include "engine/click/ClickSectionRunner.h"
#include "engine/click/SectionLogText.h"

#include "platform/json/MessageNumbers.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    using corvantix::clicksection::yn;
    using corvantix::clicksection::quoted;

    int intOf (const juce::var& o, const char* key, int fallback = 0)
    {
        return corvantix::json::integerOr (o, key, fallback);
    }
}

// Everything is built in locals first, so a refusal returns before the published plan, the
// counters or the grid are touched. After that the order matters: stop the audio step, reset its
// counters, publish the plan, start the grid, hand over the automation, and only then set the mode
// to playing.
bool ClickSectionRunner::start (const ClickSectionStart& q)
{
    chainedDeadline = 0;
    nextIsClick = q.nextEsClick;
    clearNextShape();
    // The exchange consumes the flag, so one handover lets a single start adopt the grid that is
    // already ticking; the next start finds false unless the flag is raised again.
    const bool adopt = gridContinues.exchange (false);

    const double rate = links.click != nullptr ? links.click->getSampleRate() : 0.0;
    // A missing click yields a rate of 0 and is refused here too. Past this point the divisions by
    // tempo, denominator and rate are all by positive numbers.
    if (q.bars < 1 || q.denominator < 2 || q.numerator < 1 || q.bpm <= 0 || rate <= 0)
    {
        log ("[CLICK-SECTION] startClickSection: invalid args bpm=" + juce::String (q.bpm) + " ts=" + juce::String (q.numerator) + "/"
             + juce::String (q.denominator) + " bars=" + juce::String (q.bars) + " effSR=" + juce::String (rate));
        return false;
    }

    auto p = std::make_unique<Plan>();
    p->entryId = q.entryId;
    p->loop = q.mode == "loop";
    p->bpm = q.bpm;
    p->numerator = q.numerator;
    p->denominator = q.denominator;
    // A loop takes two bars per iteration whatever the request says, though a bar count below 1
    // has already been refused. Other modes keep the requested count.
    p->bars = p->loop ? 2 : q.bars;
    auto& shape = p->shape;
    shape.bpm = q.bpm;
    shape.numerador = q.numerator;
    shape.denominador = q.denominator;
    shape.compases = p->bars;
    shape.enBucle = p->loop;
    // Both ends of the ramp must be positive; with only one given, the section runs at its plain
    // tempo.
    shape.conRampa = q.rampaDesdeBpm > 0 && q.rampaHastaBpm > 0;
    shape.rampaDesdeBpm = q.rampaDesdeBpm;
    shape.rampaHastaBpm = q.rampaHastaBpm;
    // Seconds per beat of the signature's denominator, with the tempo counted in quarter notes: at
    // 120 bpm over 8 this is 0.5 * 4 / 8 = 0.25 s.
    const double beat = 60.0 / q.bpm * 4.0 / q.denominator;
    p->ramp = corvantix::state::tieneRampa (shape);
    if (p->ramp)
    {
        // Under a ramp the bars differ in length, so the last bar is measured on its own and the
        // iteration comes from its total seconds, not from a bar length times the bar count.
        p->lastBarSamples = corvantix::state::muestrasDelUltimoCompas (shape, rate);
        p->iterationSeconds = corvantix::state::segundosDeLaIteracion (shape);
        p->samplesPerIteration = (juce::int64) std::floor (p->iterationSeconds * rate);
        p->rampFrom = q.rampaDesdeBpm;
        p->rampTo = q.rampaHastaBpm;
    }
    else
    {
        // The bar is cut to whole samples before it is multiplied, so an iteration is an exact
        // number of equal bars. At 130 bpm in 4/4 and 44,100 Hz a bar of 81,415.38 samples becomes
        // 81,415, and two bars make 162,830.
        p->lastBarSamples = (juce::int64) (q.numerator * beat * rate);
        p->samplesPerIteration = p->bars * p->lastBarSamples;
        // The shape is reused below to place the cues, so half-given ramp values are wiped to
        // agree with the plain bar lengths.
        shape.conRampa = false;
        shape.rampaDesdeBpm = shape.rampaHastaBpm = 0;
    }
    const juce::int64 spi = p->samplesPerIteration;
    // A start point must lie inside the iteration. With 88,200 samples per iteration at 44,100 Hz,
    // an offset of 1 s gives 44,100 and is kept, while 2 s gives 88,200, one past the last valid
    // sample, and starts from 0.
    auto offset = (juce::int64) (q.startOffsetSec * rate);
    if (! (offset >= 0 && offset < spi))
        offset = 0;

    // Latency from the boundary that handed over to this start.
    bool latencyClock = false;
    // Taking the stamp also resets it to -1, so a later start can't measure against an old
    // boundary. With the router clock 2,205 samples past the stamp at 44,100 Hz the log reads 50.0
    // ms; a negative difference is ignored and counts as having no latency clock.
    if (const auto stamp = boundaryStamp.exchange (-1); stamp >= 0)
    {
        const auto latency = links.routerClock != nullptr ? links.routerClock->load() - stamp : -stamp;
        if (latency >= 0)
        {
            log ("[CLICK-SECTION] latencia boundary->START: " + juce::String ((double) latency / rate * 1000.0, 1) + " ms (" + juce::String (latency)
                 + " smp @ effSR)");
            latencyClock = true;
        }
    }
    if (! latencyClock)
        log (juce::String::fromUTF8 ("[CLICK-SECTION] sin reloj de latencia (no hubo boundary/empalme, o el arm se desarmo antes del START) \xe2\x80\x94 la grilla nace en el START"));

    // Indications count 44,100-Hz samples.
    if (const auto* a = q.indications.getArray())
        for (const auto& e : *a)
        {
            if (! e.isObject())
                continue;
            // Scales to the device rate: 44,100 becomes 48,000 at 48 kHz. Cues that land outside
            // the iteration or have no id are dropped, since the step would have nothing to reach
            // or to play.
            const auto at = corvantix::json::toSamplePosition (corvantix::json::toDouble (e.getProperty ("offsetSamples", 0.0), 0.0) * rate / 44100.0);
            const auto id = e.getProperty ("indicationId", "").toString();
            if (at >= 0 && at < spi && id.isNotEmpty())
                p->indications.push_back ({ at, id, e.getProperty ("markerId", "").toString() });
        }
    // The search for the first indication below needs ascending offsets, and the stable sort keeps
    // cues on the same sample in the order they were given.
    std::stable_sort (p->indications.begin(), p->indications.end(), [] (const IndicationCue& a, const IndicationCue& b) { return a.offset < b.offset; });

    // MIDI cues: bar/beat positions to sample offsets.
    std::vector<ClickMidiCue> midi;
    {
        // These two lists run in parallel: a cue and its position are pushed together or not at
        // all, because the scheduler's result refers back to the cue by index.
        std::vector<ClickMidiCue> given;
        std::vector<corvantix::state::PosicionEnClick> positions;
        if (const auto* a = q.midiCues.getArray())
            for (const auto& e : *a)
            {
                if (! e.isObject())
                    continue;
                ClickMidiCue c;
                c.busId = e.getProperty ("busId", "").toString();
                c.messageType = e.getProperty ("messageType", "").toString();
                if (c.busId.isEmpty() || c.messageType.isEmpty())
                    continue;
                c.id = e.getProperty ("id", "").toString();
                c.value = intOf (e, "value");
                c.velocity = intOf (e, "velocity");
                c.disableOnLoop = e.hasProperty ("disableOnLoop") && (bool) e.getProperty ("disableOnLoop", false);
                given.push_back (c);
                positions.push_back ({ intOf (e, "offsetBars"), intOf (e, "offsetBeats"),
                                       e.hasProperty ("offsetSubBeat") ? corvantix::json::toDouble (e.getProperty ("offsetSubBeat", 0.0), 0.0) : 0.0 });
            }
        for (const auto& s : corvantix::state::programarCuesDeClick (shape, positions, rate))
        {
            // The cue is copied by its index in the given list, as the scheduled results need not
            // be read as being in that same order.
            auto c = given[(size_t) s.indice];
            c.offset = s.muestra;
            midi.push_back (c);
        }
    }

    // Automation cues: bar/beat positions to box samples, and to seconds for the engine's automation.
    std::vector<corvantix::automation::Cue> automationCues;
    std::vector<corvantix::automation::ClickBoxCue> boxCues;
    {
        struct Given { juce::String id; double beats = 0; std::vector<corvantix::automation::Action> actions; };
        std::vector<Given> given;
        std::vector<corvantix::state::PosicionEnClick> positions;
        if (const auto* a = q.automationCues.getArray())
            for (const auto& e : *a)
            {
                if (! e.isObject())
                    continue;
                Given g;
                g.id = e.getProperty ("id", "").toString();
                g.beats = corvantix::json::numberOr (e, "transitionBeats", 0.0);
                if (const auto* actions = e.getProperty ("actions", {}).getArray())
                    for (const auto& x : *actions)
                    {
                        if (! x.isObject())
                            continue;
                        corvantix::automation::Action action;
                        action.targetId = x.getProperty ("targetId", "").toString().toStdString();
                        action.control = x.getProperty ("control", "").toString().toStdString();
                        // The value keeps its type: booleans and strings are tested first, and
                        // whatever is left is read as a number, with 0 as the fallback.
                        const auto v = x.getProperty ("value", {});
                        if (v.isBool())
                            action.value = (bool) v;
                        else if (v.isString())
                            action.value = v.toString().toStdString();
                        else
                            action.value = corvantix::json::toDouble (v, 0.0);
                        g.actions.push_back (std::move (action));
                    }
                // A cue without a usable action is skipped before either list grows, which keeps
                // the indices of both lists aligned.
                if (g.actions.empty())
                    continue;
                given.push_back (std::move (g));
                positions.push_back ({ intOf (e, "offsetBars"), intOf (e, "offsetBeats"),
                                       e.hasProperty ("offsetSubBeat") ? corvantix::json::toDouble (e.getProperty ("offsetSubBeat", 0.0), 0.0) : 0.0 });
            }
        for (const auto& s : corvantix::state::programarCuesDeClick (shape, positions, rate))
        {
            const auto& g = given[(size_t) s.indice];
            boxCues.push_back ({ s.muestra, g.actions });
            corvantix::automation::Cue c;
            c.id = g.id.toStdString();
            // Seconds from the start of the iteration, not song time: sample 24,000 at 48 kHz is
            // 0.5.
            c.time = (double) s.muestra / rate;
            // under a ramp the transition's beats are nominal beats of the section's tempo
            c.transitionBeats = p->ramp && g.beats > 0 ? corvantix::state::segundosDeUnaTransicion (shape, c.time, g.beats) / beat : g.beats;
            c.actions = g.actions;
            automationCues.push_back (std::move (c));
        }
    }

    // Starts at the list's size, meaning nothing left to announce. With a start offset of 1,000
    // and cues at 0, 1,000 and 5,000 the result is 1: the cue exactly on the start still counts,
    // the earlier one is passed over.
    int firstIndication = (int) p->indications.size();
    for (size_t i = 0; i < p->indications.size(); ++i)
        if (p->indications[i].offset >= offset) { firstIndication = (int) i; break; }

    p->warnNextIndication = q.warningIndicationId;
    p->warnNextSection = q.warningSectionName;
    p->warnSelfIndication = q.warningSelfIndicationId;
    p->warnSelfSection = q.warningSelfSectionName;
    p->warningCount = q.warningCount;
    // Must be read before the mode is set to inactive below; the automation is later told through
    // it whether this section replaces a running one.
    const bool wasActive = isActive();
    // Copies for the grid call, the report and the log, because the plan is moved away when it is
    // published and can't be read through this pointer afterwards.
    const bool loop = p->loop, ramp = p->ramp;
    const auto lastBar = p->lastBarSamples;
    const int bars = p->bars;
    {
        // The controls compare the entry id and change these texts under the same lock, so they
        // see the old section or the new one, never a mix of both.
        const juce::SpinLock::ScopedLockType sl (clickLock);
        entryId = q.entryId;
        nextSeekTarget = q.nextSeekTarget;
        warnNextIndication = q.warningIndicationId;
        warnNextSection = q.warningSectionName;
        warnCount = q.warningCount;
        sectionMidiCues = std::move (midi);
        log ("[CLICK-WARN] startClickSection | next=ind=" + quoted (q.warningIndicationId) + " sec=" + quoted (q.warningSectionName) + " conteo="
             + yn (q.warningCount) + " | self=ind=" + quoted (q.warningSelfIndicationId) + " sec=" + quoted (q.warningSelfSectionName));
    }
    // The guide finds the section's names ready before the step can ask for them.
    if (auto* g = guide.load())
        g->prepareSectionNames ({ q.warningSectionName, q.warningSelfSectionName });
    // The step sees the whole new section or none of it: stop it, set its counters, publish.
    modeNow = inactive;
    nextIndication = firstIndication;
    indicationRetry = false;
    warningRetry = false;
    warningDone = false;
    exitCrossed = false;
    warningStarted = false;
    wraps = 0;
    // A loop gets no repeat count, since it already goes round by itself.
    repeatsLeft = q.repeatOnce && ! loop ? 1 : 0;
    repeatFired = false;
    loopFixed = false;
    running = true;
    publish (std::move (p));
    startRate = rate;

    // The offset is only the first guess: the click answers with the position its grid really has,
    // and the reported position, the automation and the state machine all start from that answer.
    juce::int64 seed = offset;
    if (links.click != nullptr)
    {
        {
            // The audio hook runs with this lock held, so the accent option can't change in the
            // middle of a block. The scope ends before the fixed clock is set.
            const juce::SpinLock::ScopedLockType sl (links.click->lock);
            links.click->gridNoAccent = q.noAccent;
        }
        // With no ramp both ramp tempos go in as 0, even when the request carried one of them.
        seed = links.click->setFixedClock (true, q.bpm, q.numerator, q.denominator, spi, q.suppressFirstFire, offset, latencyClock, spi, adopt,
                                           ramp ? q.rampaDesdeBpm : 0.0, ramp ? q.rampaHastaBpm : 0.0, bars).seed;
    }
    positionSamples = seed;

    // The box's mute windows, armed on the click; the automation keeps its base values and seeds.
    auto* automationNow = automation.load();
    const bool core = automationNow != nullptr && automationNow->coreAutomationOn();
    if (links.click != nullptr)
    {
        // Without core automation or cues the windows are disarmed in the other branch, so those
        // of an earlier section can't go on muting this one.
        if (core && ! boxCues.empty())
        {
            const auto spans = corvantix::automation::computeClickBoxMuteWindows (boxCues, spi, automationNow->clickSoloed(), automationNow->overrides());
            if (spans.size() > 8)
                log ("[CLICK-GATE] recuadro con " + juce::String ((int) spans.size())
                     + juce::String::fromUTF8 (" tramos mudos \xe2\x80\x94 se conservan 8, el resto suena (dejar sonar)"));
            std::vector<std::pair<juce::int64, juce::int64>> armed;
            // At most eight windows are armed; clicks under the remaining spans stay audible.
            for (size_t i = 0; i < spans.size() && i < 8; ++i)
                armed.emplace_back (spans[i].start, spans[i].end);
            links.click->armBoxWindows (spi, armed);
            // Puts the origin where the iteration's sample 0 would have been: with the grid at
            // 100,000 and an offset of 4,000 it is 96,000. The grid counter has to be read after
            // the fixed clock was set.
            links.click->boxOriginSamples = links.click->gridSamples.load() - offset;
            if (! spans.empty())
                log ("[CLICK-GATE] recuadro " + q.entryId.substring (0, 8) + ": " + juce::String ((int) spans.size()) + " tramo(s) mudo(s) por"
                     + juce::String::fromUTF8 (" automatizaci\xc3\xb3n | 1\xc2\xba=[") + juce::String ((double) spans[0].start / rate, 3) + "s, "
                     + juce::String ((double) spans[0].end / rate, 3) + "s)");
        }
        else
            links.click->disarmBoxWindows();
    }
    log ("[CLICK-AUTO] recuadro " + q.entryId.substring (0, 8) + " | puntos=" + juce::String ((int) automationCues.size()) + " | core=" + (core ? "ON" : "OFF")
         + " | ejeReloj=" + juce::String (links.click != nullptr ? links.click->gridSamples.load() : -1) + " ejeIter=" + juce::String (offset)
         + " | iteracion=" + juce::String (spi) + " | effSR=" + juce::String (rate));
    if (links.boxRestoreCounter != nullptr)
        links.boxRestoreCounter->store (0);
    // Taken before the cues are moved into the automation's start below, which would leave the
    // list without them.
    sectionHasAutomation = ! automationCues.empty();
    if (automationNow != nullptr)
    {
        ClickSectionAutomation::Start a;
        a.entryId = q.entryId;
        a.cues = std::move (automationCues);
        a.iterationSamples = spi;
        a.startSamples = seed;
        a.sampleRate = rate;
        a.bpm = q.bpm;
        a.denominator = q.denominator;
        a.replacing = wasActive;
        automationNow->sectionStarted (a);
    }
    // From here the section counts as active; its plan, counters, grid and automation are already
    // in place.
    modeNow = playing;

    // Whether the transport plays decides both how the music is silenced (a short fade, or at
    // once) and whether it is to fade back in at the section's end.
    const bool sounding = links.transportPlaying && links.transportPlaying();
    soundingAtStart = sounding;
    if (links.musicFader != nullptr)
        links.musicFader->postEngineRequest (0.0f, sounding ? 0.005f : 0.0f);
    audioCompletion = false;
    fadeInAtEnd = sounding;
    setTargetFor (q.nextSeekTarget);
    if (links.setAudible)
        links.setAudible (true);

    // The bar length sent is that of the last bar, which under a ramp differs from the bars before
    // it.
    emitAction ("CLICK_SECTION_STARTED", [&] (juce::DynamicObject& o)
    {
        o.setProperty ("entryId", q.entryId);
        o.setProperty ("mode", q.mode);
        o.setProperty ("totalSamples", spi);
        o.setProperty ("samplesPerIteration", spi);
        o.setProperty ("samplesPerBar", lastBar);
    });
    log ("[CLICK-SECTION] START entryId=" + q.entryId + " mode=" + q.mode + " bpm=" + juce::String (q.bpm, 1) + " ts=" + juce::String (q.numerator)
         + "/" + juce::String (q.denominator) + " bars=" + juce::String (bars)
         + (ramp ? " rampa=" + juce::String (q.rampaDesdeBpm, 2) + "->" + juce::String (q.rampaHastaBpm, 2) : juce::String())
         + " spb=" + juce::String (lastBar) + " spi=" + juce::String (spi) + " warn="
         + (q.warningIndicationId.isNotEmpty() ? q.warningIndicationId : juce::String ("(none)")) + " repeat=" + yn (q.repeatOnce) + " seek="
         + juce::String (q.nextSeekTarget, 3) + " offset=" + juce::String (offset) + "smp (" + juce::String ((double) offset / rate, 3)
         + "s) cursor=" + juce::String (q.startOffsetSec, 3) + "s");

    // The shadow state machine gets the same figures as the audio step: one bar for the exit, a
    // whole iteration for the repeat, and the seed as its starting position.
    corvantix::state::ClickSectionStartArgs args;
    args.entryId = q.entryId.toStdString();
    args.isLoop = loop;
    args.iterationSamples = spi;
    args.exitSamples = lastBar;
    args.repeatSamples = spi;
    args.loopFixed = false;
    args.repeatCount = repeatsLeft.load();
    args.startOffsetSamples = seed;
    args.isPlaying = sounding;
    machine.start (args);
    validate ("start");
    return true;
}
