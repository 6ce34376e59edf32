#include "engine/click/ClickSectionRunner.h"

#include "platform/json/MessageNumbers.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    const char* yn (bool b) { return b ? "Y" : "N"; }
    juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

    const char* modeName (int m)
    {
        switch (m)
        {
            case 1: return "Playing";
            case 2: return "ExitPending";
            case 3: return "ExitWarning";
            default: return "Inactive";
        }
    }

    const char* phaseName (int m)
    {
        switch (m)
        {
            case 1: return "playing";
            case 2: return "exit-pending";
            case 3: return "exit-warning";
            default: return "inactive";
        }
    }

    bool isNumber (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }

    int intOf (const juce::var& o, const char* key, int fallback = 0)
    {
        return corvantix::json::integerOr (o, key, fallback);
    }
}

ClickSectionStart ClickSectionStart::fromMessage (const juce::var& m)
{
    ClickSectionStart r;
    auto text = [&m] (const char* k) { return m.getProperty (k, "").toString(); };
    auto flag = [&m] (const char* k) { return corvantix::json::flagOr (m, k, false); };
    auto numeric = [&m] (const char* k, double fallback) { const auto v = m.getProperty (k, {}); return isNumber (v) ? corvantix::json::toDouble (v, fallback) : fallback; };
    r.entryId = text ("entryId");
    r.mode = m.hasProperty ("mode") ? text ("mode") : juce::String ("fixed");
    r.bpm = corvantix::json::numberOr (m, "bpm", 0.0);
    r.numerator = corvantix::json::integerOr (m, "numerator", 0);
    r.denominator = corvantix::json::integerOr (m, "denominator", 0);
    r.bars = corvantix::json::integerOr (m, "bars", 0);
    r.nextSeekTarget = numeric ("nextSeekTarget", -1.0);
    r.indications = m.getProperty ("indications", {});
    r.warningIndicationId = text ("warningIndicationId");
    r.warningSectionName = text ("warningSectionName");
    r.warningSelfIndicationId = text ("warningSelfIndicationId");
    r.warningSelfSectionName = text ("warningSelfSectionName");
    r.repeatOnce = flag ("repeatOnce");
    r.suppressFirstFire = flag ("suppressFirstFire");
    r.startOffsetSec = numeric ("startOffsetSec", 0.0);
    r.nextEsClick = flag ("nextEsClick");
    r.midiCues = m.getProperty ("midiCues", {});
    r.automationCues = m.getProperty ("automationCues", {});
    r.warningCount = flag ("warningCount");
    r.noAccent = flag ("noAccent");
    r.rampaDesdeBpm = corvantix::json::numberOr (m, "rampaDesdeBpm", 0.0);
    r.rampaHastaBpm = corvantix::json::numberOr (m, "rampaHastaBpm", 0.0);
    return r;
}

ClickSectionRunner::ClickSectionRunner (Links l) : links (std::move (l)) {}

ClickSectionRunner::~ClickSectionRunner()
{
    plan.store (nullptr);
}

//==============================================================================
void ClickSectionRunner::publish (std::unique_ptr<Plan> next)
{
    plan.store (next.get(), std::memory_order_seq_cst);
    // A step that loaded the old plan before the swap has finished once the epoch moves on.
    if (current != nullptr)
        retired.push_back ({ std::move (current), audioEpoch.load (std::memory_order_seq_cst) });
    current = std::move (next);
    freeRetired();
}

void ClickSectionRunner::freeRetired()
{
    const auto now = audioEpoch.load (std::memory_order_seq_cst);
    retired.erase (std::remove_if (retired.begin(), retired.end(), [now] (const Retired& r) { return now > r.epoch; }), retired.end());
}

void ClickSectionRunner::emitAction (const juce::String& action, std::function<void (juce::DynamicObject&)> fill)
{
    if (! links.emit)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", action);
    if (fill)
        fill (*o);
    links.emit (juce::var (o));
}

juce::String ClickSectionRunner::activeEntryId() const
{
    const juce::SpinLock::ScopedLockType sl (clickLock);
    return entryId;
}

void ClickSectionRunner::clearNextShape()
{
    nextBpm = 0; nextNumerator = 0; nextDenominator = 0; nextBars = 0; nextRampFrom = 0; nextRampTo = 0;
    if (links.click == nullptr)
        return;
    links.click->prepareNextGridShape (0, 0, 0, 0, 0, 0);
    const juce::SpinLock::ScopedLockType sl (links.click->lock);
    links.click->nextGridNoAccent = false;
}

void ClickSectionRunner::endAutomation()
{
    if (links.clearBoxAutomation)
        links.clearBoxAutomation (sectionHasAutomation);
    if (auto* a = automation.load())
        a->sectionEnded();
    sectionHasAutomation = false;
}

void ClickSectionRunner::automationTick()
{
    auto* a = automation.load();
    if (a != nullptr && sectionHasAutomation && isActive() && startRate > 0)
        a->sectionTick ((double) positionSamples.load() / startRate, iterations.load());
}

void ClickSectionRunner::switchGridOff()
{
    if (links.click == nullptr)
        return;
    links.click->setFixedClock (false, 0, 0, 0, 0, false, 0, false, 0, false, 0, 0, 0);
}

juce::int64 ClickSectionRunner::targetSampleFor (double target)
{
    if (target < 0 || ! links.musicSampleOf)
        return -1;
    const auto sample = links.musicSampleOf (target);
    const auto length = links.musicLength ? links.musicLength() : (juce::int64) 0;
    if (sample >= 0 && length > 0 && sample >= length)
    {
        log ("[CLICK-SECTION] seek target " + juce::String (target, 3)
             + juce::String::fromUTF8 ("s lies past the song's end — the section ends without a jump"));
        return -1;
    }
    return sample;
}

void ClickSectionRunner::validate (const char* label)
{
    const auto s = (int) machine.snapshot().state;
    int m = modeNow.load();
    if (m > 3) m = 0;
    if (s == m)
        return;
    const char* sm = s == 0 ? "Inactive" : s == 1 ? "Playing" : s == 2 ? "ExitPending" : s == 3 ? "ExitWarning" : "Unknown";
    log (juce::String ("[CLICK-SM-DRIFT] at=") + label + " legacy=" + modeName (m) + " sm=" + sm);
}

bool ClickSectionRunner::matches (const juce::String& requested, const char* tag, const char* sep)
{
    const auto active = activeEntryId();
    if (active == requested)
        return true;
    log (juce::String (tag) + juce::String::fromUTF8 (sep) + active + " requested=" + requested);
    return false;
}

//==============================================================================
bool ClickSectionRunner::start (const ClickSectionStart& q)
{
    chainedDeadline = 0;
    nextIsClick = q.nextEsClick;
    clearNextShape();
    const bool adopt = gridContinues.exchange (false);

    const double rate = links.click != nullptr ? links.click->getSampleRate() : 0.0;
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
    p->bars = p->loop ? 2 : q.bars;
    auto& shape = p->shape;
    shape.bpm = q.bpm;
    shape.numerador = q.numerator;
    shape.denominador = q.denominator;
    shape.compases = p->bars;
    shape.enBucle = p->loop;
    shape.conRampa = q.rampaDesdeBpm > 0 && q.rampaHastaBpm > 0;
    shape.rampaDesdeBpm = q.rampaDesdeBpm;
    shape.rampaHastaBpm = q.rampaHastaBpm;
    const double beat = 60.0 / q.bpm * 4.0 / q.denominator;
    p->ramp = corvantix::state::tieneRampa (shape);
    if (p->ramp)
    {
        p->lastBarSamples = corvantix::state::muestrasDelUltimoCompas (shape, rate);
        p->iterationSeconds = corvantix::state::segundosDeLaIteracion (shape);
        p->samplesPerIteration = (juce::int64) std::floor (p->iterationSeconds * rate);
        p->rampFrom = q.rampaDesdeBpm;
        p->rampTo = q.rampaHastaBpm;
    }
    else
    {
        p->lastBarSamples = (juce::int64) (q.numerator * beat * rate);
        p->samplesPerIteration = p->bars * p->lastBarSamples;
        shape.conRampa = false;
        shape.rampaDesdeBpm = shape.rampaHastaBpm = 0;
    }
    const juce::int64 spi = p->samplesPerIteration;
    auto offset = (juce::int64) (q.startOffsetSec * rate);
    if (! (offset >= 0 && offset < spi))
        offset = 0;

    // Latency from the boundary that handed over to this start.
    bool latencyClock = false;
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
            const auto at = corvantix::json::toSamplePosition (corvantix::json::toDouble (e.getProperty ("offsetSamples", 0.0), 0.0) * rate / 44100.0);
            const auto id = e.getProperty ("indicationId", "").toString();
            if (at >= 0 && at < spi && id.isNotEmpty())
                p->indications.push_back ({ at, id, e.getProperty ("markerId", "").toString() });
        }
    std::stable_sort (p->indications.begin(), p->indications.end(), [] (const IndicationCue& a, const IndicationCue& b) { return a.offset < b.offset; });

    // MIDI cues: bar/beat positions to sample offsets.
    std::vector<ClickMidiCue> midi;
    {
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
                        const auto v = x.getProperty ("value", {});
                        if (v.isBool())
                            action.value = (bool) v;
                        else if (v.isString())
                            action.value = v.toString().toStdString();
                        else
                            action.value = corvantix::json::toDouble (v, 0.0);
                        g.actions.push_back (std::move (action));
                    }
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
            c.time = (double) s.muestra / rate;
            // under a ramp the transition's beats are nominal beats of the section's tempo
            c.transitionBeats = p->ramp && g.beats > 0 ? corvantix::state::segundosDeUnaTransicion (shape, c.time, g.beats) / beat : g.beats;
            c.actions = g.actions;
            automationCues.push_back (std::move (c));
        }
    }

    int firstIndication = (int) p->indications.size();
    for (size_t i = 0; i < p->indications.size(); ++i)
        if (p->indications[i].offset >= offset) { firstIndication = (int) i; break; }

    p->warnNextIndication = q.warningIndicationId;
    p->warnNextSection = q.warningSectionName;
    p->warnSelfIndication = q.warningSelfIndicationId;
    p->warnSelfSection = q.warningSelfSectionName;
    p->warningCount = q.warningCount;
    const bool wasActive = isActive();
    const bool loop = p->loop, ramp = p->ramp;
    const auto lastBar = p->lastBarSamples;
    const int bars = p->bars;
    {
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
    repeatsLeft = q.repeatOnce && ! loop ? 1 : 0;
    repeatFired = false;
    loopFixed = false;
    running = true;
    publish (std::move (p));
    startRate = rate;

    juce::int64 seed = offset;
    if (links.click != nullptr)
    {
        {
            const juce::SpinLock::ScopedLockType sl (links.click->lock);
            links.click->gridNoAccent = q.noAccent;
        }
        seed = links.click->setFixedClock (true, q.bpm, q.numerator, q.denominator, spi, q.suppressFirstFire, offset, latencyClock, spi, adopt,
                                           ramp ? q.rampaDesdeBpm : 0.0, ramp ? q.rampaHastaBpm : 0.0, bars).seed;
    }
    positionSamples = seed;

    // The box's mute windows, armed on the click; the automation keeps its base values and seeds.
    auto* automationNow = automation.load();
    const bool core = automationNow != nullptr && automationNow->coreAutomationOn();
    if (links.click != nullptr)
    {
        if (core && ! boxCues.empty())
        {
            const auto spans = corvantix::automation::computeClickBoxMuteWindows (boxCues, spi, automationNow->clickSoloed(), automationNow->overrides());
            if (spans.size() > 8)
                log ("[CLICK-GATE] recuadro con " + juce::String ((int) spans.size())
                     + juce::String::fromUTF8 (" tramos mudos \xe2\x80\x94 se conservan 8, el resto suena (dejar sonar)"));
            std::vector<std::pair<juce::int64, juce::int64>> armed;
            for (size_t i = 0; i < spans.size() && i < 8; ++i)
                armed.emplace_back (spans[i].start, spans[i].end);
            links.click->armBoxWindows (spi, armed);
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
    modeNow = playing;

    const bool sounding = links.transportPlaying && links.transportPlaying();
    soundingAtStart = sounding;
    if (links.musicFader != nullptr)
        links.musicFader->postEngineRequest (0.0f, sounding ? 0.005f : 0.0f);
    audioCompletion = false;
    fadeInAtEnd = sounding;
    targetSample = targetSampleFor (q.nextSeekTarget);
    if (links.setAudible)
        links.setAudible (true);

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

//==============================================================================
void ClickSectionRunner::complete()
{
    juce::String id;
    double target = -1.0;
    {
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            return;
        id = entryId;
        target = nextSeekTarget;
        entryId.clear();
        warnNextIndication.clear();
        sectionMidiCues.clear();
    }
    endAutomation();
    modeNow = inactive;
    exitCrossed = false;
    warningStarted = false;
    positionSamples = 0;
    wraps = 0;
    repeatsLeft = 0;
    repeatFired = false;
    loopFixed = false;
    publish (nullptr);

    const bool sounding = soundingAtStart.load();
    const bool fromAudio = audioCompletion.exchange (false);
    if (! fromAudio)
    {
        running = false;
        switchGridOff();
        if (target >= 0 && links.seekTransport)
            links.seekTransport (target);
        if (sounding && ! nextIsClick.load() && links.musicFader != nullptr)
            links.musicFader->postEngineRequest (1.0f, 0.005f);
    }
    const bool followed = nextIsClick.exchange (false);
    if (followed && sounding)
        chainedDeadline = juce::Time::getMillisecondCounter() + 700;
    if (! followed && target < 0)
        completedAt = juce::jmax<juce::uint32> (1, juce::Time::getMillisecondCounter());

    const auto regrid = regridOffset.exchange (-1);
    const auto overrun = earlyExitOverrun.exchange (-1);
    const double musicRate = links.musicRate != nullptr ? links.musicRate->load() : 0.0;
    if (overrun >= 0 && musicRate > 0)
        log ("[CLICK-SECTION] salida ADELANTADA hacia audio: " + juce::String (overrun) + " muestras (" + juce::String ((double) overrun / musicRate * 1000.0, 2)
             + juce::String::fromUTF8 (" ms) \xe2\x80\x94 el golpe 1 lo toco la grilla saliente en el borde y la musica cae en su lugar"));
    log ("[CLICK-SECTION] COMPLETE entryId=" + id + (target >= 0 ? juce::String::fromUTF8 (" seek\xe2\x86\x92") + juce::String (target, 3) : juce::String (" (no seek target)"))
         + (fromAudio ? " [audio-thread-fired]" : " [msg-thread-fallback]") + " | gain: sonaba=" + yn (sounding) + " sigueClick=" + yn (followed)
         + " restaurado=" + yn (sounding && ! followed && target >= 0) + " red=" + (followed && sounding ? "armada(700ms)" : "no")
         + (regrid >= 0 ? " | grilla RE-SEMBRADA en el borde: pos=+" + juce::String (regrid)
                              + juce::String::fromUTF8 (" smp \xe2\x80\x94 el golpe del borde lo toco la saliente, sin puente en el medio")
                        : juce::String()));
    if (links.setAudible)
        links.setAudible (sounding || followed);
    soundingAtStart = false;
    targetSample = -1;
    fadeInAtEnd = false;
    emitAction ("CLICK_SECTION_COMPLETE", [&] (juce::DynamicObject& o)
    {
        o.setProperty ("entryId", id);
        o.setProperty ("seekTarget", target);
    });
    if (! followed && target < 0 && links.endedTheSong)
        links.endedTheSong (id);
    machine.onTransportStop();
    validate ("completeClickSection");
}

void ClickSectionRunner::cancel()
{
    juce::String id;
    {
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            return;
        id = entryId;
        entryId.clear();
        warnNextIndication.clear();
        sectionMidiCues.clear();
    }
    endAutomation();
    modeNow = inactive;
    publish (nullptr);
    positionSamples = 0;
    exitCrossed = false;
    warningStarted = false;
    wraps = 0;
    repeatsLeft = 0;
    repeatFired = false;
    loopFixed = false;
    running = false;
    switchGridOff();
    if (auto* g = guide.load())
        g->clearClickCountVoices();
    const bool sounding = soundingAtStart.load();
    if (sounding && links.musicFader != nullptr)
        links.musicFader->postEngineRequest (1.0f, 0.005f);
    if (links.setAudible)
        links.setAudible (sounding);
    soundingAtStart = false;
    audioCompletion = false;
    targetSample = -1;
    fadeInAtEnd = false;
    nextIsClick = false;
    chainedDeadline = 0;
    gridContinues = false;
    clearNextShape();
    log ("[CLICK-SECTION] CANCEL entryId=" + id);
    machine.cancel();
    validate ("cancel");
}

//==============================================================================
void ClickSectionRunner::pollBeforeMidi()
{
    freeRetired();
    if (chainedDeadline != 0 && (juce::int32) (juce::Time::getMillisecondCounter() - chainedDeadline) >= 0)
    {
        chainedDeadline = 0;
        if (! isActive() && links.musicFader != nullptr)
        {
            links.musicFader->postEngineRequest (1.0f, 0.02f);
            const bool orphan = gridContinues.exchange (false);
            if (orphan)
                switchGridOff();
            clearNextShape();
            log (juce::String::fromUTF8 ("[CLICK-SECTION] red del empalme: el START encadenado no llego en 700 ms \xe2\x80\x94 gain restaurado")
                 + (orphan ? " + grilla huerfana apagada" : ""));
        }
    }
    if (isActive() && links.click != nullptr && std::abs (links.click->getSampleRate() - startRate) > 0.5)
    {
        log ("[CLICK-SECTION] Device SR changed mid-flight \xe2\x80\x94 cancelling");
        cancel();
    }
}

void ClickSectionRunner::pollAfterMidi()
{
    if (warningStarted.exchange (false))
    {
        const auto id = activeEntryId();
        emitAction ("CLICK_SECTION_WARNING_START", [&] (juce::DynamicObject& o) { o.setProperty ("entryId", id); });
        log ("[CLICK-SECTION] WARNING_START entryId=" + id);
    }
    if (exitCrossed.exchange (false))
        complete();
    if (repeatFired.exchange (false))
    {
        const auto id = activeEntryId();
        if (id.isNotEmpty())
            emitAction ("CLICK_SECTION_REPEAT_FIRED", [&] (juce::DynamicObject& o) { o.setProperty ("entryId", id); });
        log ("[CLICK-SECTION] REPEAT_FIRED entryId=" + id);
    }
}

//==============================================================================
void ClickSectionRunner::deactivateLoop()
{
    if (modeNow.load() != playing || current == nullptr || ! current->loop)
        return;
    modeNow = exitPending;
    if (links.click != nullptr)
    {
        const juce::SpinLock::ScopedLockType sl (links.click->lock);
        links.click->gridContinuesAtEnd = false;
    }
    log (juce::String::fromUTF8 ("[CLICK-SECTION] DEACTIVATE_LOOP entryId=") + activeEntryId() + juce::String::fromUTF8 (" (Playing \xe2\x86\x92 ExitPending)"));
    machine.deactivateLoop();
    validate ("deactivateLoop");
}

void ClickSectionRunner::reactivateLoop()
{
    int expected = exitPending;
    if (! modeNow.compare_exchange_strong (expected, playing))
        return;
    log ("[CLICK-SECTION] REACTIVATE_LOOP entryId=" + activeEntryId() + juce::String::fromUTF8 (" (ExitPending \xe2\x86\x92 Playing)"));
    machine.reactivateLoop();
    validate ("reactivateLoop");
}

void ClickSectionRunner::setRepeat (const juce::String& id, bool repeat)
{
    if (! matches (id, "[CLICK-SECTION] SET_REPEAT"))
        return;
    repeatsLeft = repeat ? 1 : 0;
    log ("[CLICK-SECTION] SET_REPEAT entryId=" + id + " value=" + yn (repeat));
    machine.setRepeat (repeat);
    validate ("setRepeat");
}

void ClickSectionRunner::setLoopFixed (const juce::String& id, bool value)
{
    if (! matches (id, "[CLICK-SECTION] SET_LOOP"))
        return;
    if (current != nullptr && current->loop)
    {
        log (juce::String::fromUTF8 ("[CLICK-SECTION] SET_LOOP ignored \xe2\x80\x94 Loop mode entryId=") + id);
        return;
    }
    loopFixed = value;
    log ("[CLICK-SECTION] SET_LOOP entryId=" + id + " value=" + yn (value));
    machine.setLoopFixed (value);
    validate ("setLoopFixed");
}

void ClickSectionRunner::setNextSeekTarget (const juce::String& id, double target, const juce::String& indication,
                                            const juce::String& section, bool count)
{
    double previous = -1.0;
    juce::String previousSection, active;
    bool inactiveNow = false, matched = false;
    {
        const juce::SpinLock::ScopedLockType sl (clickLock);
        if (modeNow.load() == inactive)
            inactiveNow = true;
        else
        {
            previous = nextSeekTarget;
            previousSection = warnNextSection;
            active = entryId;
            matched = active == id;
            if (matched)
            {
                nextSeekTarget = target;
                warnNextIndication = indication;
                warnNextSection = section;
                warnCount = count;
            }
        }
    }
    if (inactiveNow)
    {
        log ("[CLICK-SECTION] SET_NEXT_SEEK skipped \xe2\x80\x94 phase=Inactive entryId=" + id);
        return;
    }
    if (! matched)
    {
        log ("[CLICK-SECTION] SET_NEXT_SEEK skipped \xe2\x80\x94 active=" + active + " requested=" + id);
        return;
    }
    // The audio step reads the warning texts from its plan: a new plan carries the new ones.
    if (current != nullptr)
    {
        if (auto* g = guide.load())
            g->prepareSectionNames ({ section, current->warnSelfSection });
        auto next = std::make_unique<Plan> (*current);
        next->warnNextIndication = indication;
        next->warnNextSection = section;
        next->warningCount = count;
        publish (std::move (next));
    }
    const auto sample = targetSampleFor (target);
    targetSample = sample;
    log ("[CLICK-SECTION] SET_NEXT_SEEK entryId=" + id + " target prev=" + juce::String (previous, 3) + " new=" + juce::String (target, 3)
         + " | warnSec prev=" + quoted (previousSection) + " new=" + quoted (section) + " conteo=" + yn (count) + " | atomicSample=" + juce::String (sample));
}

void ClickSectionRunner::setNextIsClick (const juce::String& id, bool value, double bpm, int numerator, int denominator, int bars,
                                         bool noAccent, double rampFrom, double rampTo)
{
    const auto active = activeEntryId();
    if (! value && chainedDeadline != 0 && ! isActive())
    {
        chainedDeadline = 0;
        clearNextShape();
        if (links.musicFader != nullptr)
            links.musicFader->postEngineRequest (1.0f, 0.02f);
        log (juce::String::fromUTF8 ("[CLICK-SECTION] NEXT_ES_CLICK=N llego tarde \xe2\x80\x94 gain restaurado ya (sin esperar los 700 ms de la red)"));
        return;
    }
    if (active != id)
    {
        log (juce::String::fromUTF8 ("[CLICK-SECTION] NEXT_ES_CLICK skipped \xe2\x80\x94 activeId=") + active + " requested=" + id);
        return;
    }
    // the shape first (summed here, adopted in place by the audio step), then the flag it reads before it
    if (links.click != nullptr)
    {
        if (value)
            links.click->prepareNextGridShape (bpm, numerator, denominator, rampFrom, rampTo, bars);
        else
            links.click->prepareNextGridShape (0, 0, 0, 0, 0, 0);
    }
    nextBpm = value ? bpm : 0.0;
    nextNumerator = value ? numerator : 0;
    nextDenominator = value ? denominator : 0;
    nextBars = value ? bars : 0;
    nextRampFrom = value ? rampFrom : 0.0;
    nextRampTo = value ? rampTo : 0.0;
    if (links.click != nullptr)
    {
        const juce::SpinLock::ScopedLockType sl (links.click->lock);
        links.click->nextGridNoAccent = noAccent && value;
    }
    nextIsClick = value;
    log ("[CLICK-SECTION] NEXT_ES_CLICK entryId=" + id + " value=" + yn (value)
         + (value ? " grillaSig=" + juce::String (bpm, 3) + "bpm " + juce::String (numerator) + "/" + juce::String (denominator)
                        + (rampFrom > 0 && rampTo > 0 ? " rampa=" + juce::String (rampFrom, 2) + "->" + juce::String (rampTo, 2) : juce::String())
                  : juce::String()));
}

void ClickSectionRunner::transportPlayed (const char* label)
{
    machine.onTransportPlay();
    validate (label);
}

void ClickSectionRunner::transportPaused (const char* label)
{
    machine.onTransportPause();
    validate (label);
}

void ClickSectionRunner::addReportKeys (juce::DynamicObject& o) const
{
    const int m = modeNow.load();
    if (m == inactive)
        return;
    const auto pos = positionSamples.load();
    o.setProperty ("clickSectionEntryId", activeEntryId());
    o.setProperty ("clickSectionSample", pos);
    o.setProperty ("clickSectionSec", startRate > 0 ? (double) pos / startRate : 0.0);
    o.setProperty ("clickSectionPhase", phaseName (m));
    o.setProperty ("clickSectionLoopIteration", wraps.load());
}

//==============================================================================
void ClickSectionRunner::fireIndications (const Plan& p, juce::int64 h, juce::int64 m, GuideHold& hold) noexcept
{
    // after a busy block the cues it left are due now, wherever they lie
    const juce::int64 from = indicationRetry.load() ? std::numeric_limits<juce::int64>::min() : h;
    int i = nextIndication.load();
    for (; i < (int) p.indications.size(); ++i)
    {
        const auto& c = p.indications[(size_t) i];
        if (c.offset >= m)
            break;
        if (c.offset < from)
            continue;
        auto* g = hold.get();
        if (g == nullptr)
        {
            indicationRetry = true;
            nextIndication = i;
            return;
        }
        g->triggerIndicationImmediate (c.indicationId, c.markerId);
    }
    indicationRetry = false;
    nextIndication = i;
}

bool ClickSectionRunner::giveWarning (const Plan& p, bool self, bool loopWarning, GuideHold& hold) noexcept
{
    const auto& indication = self ? p.warnSelfIndication : p.warnNextIndication;
    const auto& section = self ? p.warnSelfSection : p.warnNextSection;
    if (indication.isEmpty() && section.isEmpty())
    {
        warningDone = true;
        return true;
    }
    auto* g = hold.get();
    if (g == nullptr)
        return false;
    bool fired = false;
    if (indication.isNotEmpty())
    {
        fired = g->triggerIndicationImmediate (indication, juce::String());
        if (! fired && section.isNotEmpty())
            g->triggerCueByName (section);
    }
    else
        g->triggerCueByName (section);
    const double beat = p.bpm > 0 ? 60.0 / p.bpm * 4.0 / p.denominator : 0.0;
    const bool count = p.warningCount && ! self;
    if (loopWarning)
        g->scheduleClickBarCount (p.numerator, p.denominator, beat, count, nullptr, 0);
    else
        g->scheduleClickBarCount (p.numerator, p.denominator, beat, count, p.ramp ? &p.shape : nullptr, (p.bars - 1) * p.numerator);
    if (links.diag)
    {
        EventoDeDiag e;
        e.label[0] = loopWarning ? "Loop" : "Fixed";
        e.text = indication;
        e.text2 = section;
        e.integer[0] = (self ? 1 : 0) + (fired ? 2 : 0) + (count ? 4 : 0);
        e.formatter = textosDeDiag::clickWarn;
        links.diag (e);
    }
    warningDone = true;
    return true;
}

void ClickSectionRunner::startNextTurn (juce::int64 m, juce::int64 spi, double L, bool repeat, bool wrap) noexcept
{
    if (repeat)
    {
        repeatsLeft.fetch_sub (1);
        repeatFired = true;
    }
    positionSamples = m - spi;
    // the grid's tick 0 moves to the exact (fractional) turn end
    if (links.click != nullptr)
        links.click->gridSamples = (juce::int64) std::llround ((double) m - L);
    nextIndication = 0;
    indicationRetry = false;
    warningDone = false;
    warningRetry = false;
    if (wrap)
        wraps.fetch_add (1);
    iterations.fetch_add (1);
}

void ClickSectionRunner::advance (int n) noexcept
{
    struct EpochOnExit
    {
        std::atomic<juce::uint64>& e;
        ~EpochOnExit() { e.fetch_add (1, std::memory_order_seq_cst); }
    } epochOnExit { audioEpoch };

    const int mode = modeNow.load();
    if (mode == inactive)
    {
        // only the end of the song-time mute window is watched: the automation's gains come back
        if (links.click != nullptr && links.click->muteWindowEndedInLastBlock())
            if (auto* a = automation.load(); a != nullptr && a->restoreGains() && links.restoreCounter != nullptr)
                links.restoreCounter->fetch_add (1);
        return;
    }
    const Plan* p = plan.load (std::memory_order_seq_cst);
    if (p == nullptr || links.click == nullptr)
        return;
    auto& click = *links.click;
    const double rate = click.getSampleRate();
    const juce::int64 h = positionSamples.fetch_add (n), m = h + n;
    const juce::int64 spi = p->samplesPerIteration, lastBar = p->lastBarSamples;
    struct RestoresOnExit
    {
        ClickSectionRunner& r; const Plan& p; juce::int64 h, m; double rate;
        ~RestoresOnExit() { r.watchRestores (p, h, m, rate); }
    } restoresOnExit { *this, *p, h, m, rate };

    // the hand-off at the end, decided every block
    const bool nic = nextIsClick.load();
    const double nb = nextBpm.load(), nFrom = nextRampFrom.load(), nTo = nextRampTo.load();
    const int nn = nextNumerator.load(), nd = nextDenominator.load();
    const bool nextRamps = nFrom > 0 && nTo > 0;
    const bool sameGrid = nic && ! p->ramp && ! nextRamps && p->bpm > 0 && nb > 0 && p->numerator >= 1 && nn >= 1 && p->denominator >= 2
                       && p->numerator == nn && p->denominator == nd && std::abs (p->bpm - nb) <= 1.0e-9 * std::max (p->bpm, nb);
    const bool nextClick = nic && ! sameGrid && nb > 0 && nn > 0 && nd > 1;
    const bool exitWithSeek = ! nic && targetSample.load() >= 0;
    const bool previousExitWithSeek = std::exchange (exitWithSeekNote, exitWithSeek);
    const bool fixedLoop = loopFixed.load();
    const int left = repeatsLeft.load();
    const bool loopingNow = mode == playing && p->loop;
    click.gridContinuesAtEnd = exitWithSeek || sameGrid || nextClick || fixedLoop || left > 0 || loopingNow;
    click.handOverAtEnd = (sameGrid || nextClick) && ! (loopingNow || fixedLoop || left > 0);

    double L = (double) spi;
    if (p->ramp && p->iterationSeconds > 0 && rate > 0)
        L = p->iterationSeconds * rate;
    else if (p->bpm > 0 && p->denominator >= 2 && rate > 0)
        L = (60.0 / p->bpm) * (4.0 / p->denominator) * p->numerator * p->bars * rate;
    // Past the boundary at the block's end, in seconds: negative when the exit is found on the
    // whole samples of the iteration before its exact end (the music then starts just before
    // its target, so the target still plays on the boundary).
    const double overrun = previousExitWithSeek && rate > 0 ? ((double) m - L) / rate : 0.0;

    GuideHold hold { guide.load() };
    const bool haveGuide = hold.guide != nullptr;
    const bool crossesLastBar = spi > 0 && lastBar > 0 && h < spi - lastBar && spi - lastBar <= m;
    if (mode == playing && p->loop)
    {
        if (haveGuide)
            fireIndications (*p, h, m, hold);
        if (spi > 0 && m >= spi)
            startNextTurn (m, spi, L, false, true);
    }
    else if (mode == playing)
    {
        if (haveGuide)
            fireIndications (*p, h, m, hold);
        const bool self = left > 0 || fixedLoop;
        if (haveGuide && ! warningDone.load() && spi > 0 && lastBar > 0 && (crossesLastBar || warningRetry.load()))
            warningRetry = ! giveWarning (*p, self, false, hold);
        if (m >= spi && h < spi)
        {
            if (fixedLoop || left > 0)
                startNextTurn (m, spi, L, ! fixedLoop, false);
            else
            {
                resolveExit (*p, m, spi, L, sameGrid, nextClick, overrun);
                exitCrossed = true;
            }
        }
    }
    else
    {
        if (mode == exitPending && haveGuide && ! warningDone.load() && crossesLastBar)
        {
            modeNow = exitWarning;
            warningStarted = true;
            warningRetry = ! giveWarning (*p, left > 0, true, hold);
        }
        else if (mode == exitWarning && haveGuide && ! warningDone.load() && warningRetry.load())
            warningRetry = ! giveWarning (*p, left > 0, true, hold);
        if (h < spi && spi <= m)
        {
            if (left > 0)
            {
                startNextTurn (m, spi, L, true, true);
                modeNow = exitPending;
            }
            else
            {
                resolveExit (*p, m, spi, L, sameGrid, nextClick, overrun);
                exitCrossed = true;
            }
        }
    }
}

void ClickSectionRunner::watchRestores (const Plan&, juce::int64 h, juce::int64 m, double rate) noexcept
{
    auto& click = *links.click;
    click.boxOriginSamples = click.gridSamples.load() - positionSamples.load();
    if (click.boxWindowEndsIn (h, m, (juce::int64) (rate * 0.001)))
        if (auto* a = automation.load(); a != nullptr && a->restoreGains() && links.boxRestoreCounter != nullptr)
            links.boxRestoreCounter->fetch_add (1);
}

void ClickSectionRunner::resolveExit (const Plan&, juce::int64 m, juce::int64 end, double L, bool sameGrid, bool nextClick, double overrun) noexcept
{
    auto& click = *links.click;
    const auto seeded = end < 1 || m < end ? (juce::int64) 0 : (juce::int64) std::llround ((double) m - L);
    if (sameGrid)
    {
        click.gridSamples = seeded;
        click.gridNoAccent = click.nextGridNoAccent;
        gridContinues = true;
        completeFromAudio (true, 0.0);
        return;
    }
    if (nextClick)
    {
        click.regridInPlaceLocked (nextBpm.load(), nextNumerator.load(), nextDenominator.load(), nextRampFrom.load(), nextRampTo.load(),
                                   nextBars.load(), seeded);
        gridContinues = true;
        regridOffset = seeded;
        audioCompletion = true;
        boundaryStamp = links.routerClock != nullptr ? links.routerClock->load() : 0;
        click.measureSeam = true;
        if (const auto t = targetSample.load(); t >= 0 && links.loopRegion != nullptr)
            links.loopRegion->requestImmediateSeek (t);
        running = false;
        return;
    }
    completeFromAudio (false, overrun);
}

void ClickSectionRunner::completeFromAudio (bool sameGrid, double overrun) noexcept
{
    audioCompletion = true;
    if (links.audioCompleted)
        links.audioCompleted();
    const bool nic = nextIsClick.load();
    if (nic)
    {
        boundaryStamp = links.routerClock != nullptr ? links.routerClock->load() : 0;
        if (links.click != nullptr)
            links.click->measureSeam = true;
    }
    auto target = targetSample.load();
    if (target >= 0 && ! nic)
    {
        // The music starts with the samples of this block that lie past the boundary already
        // played, so it lands in phase with the grid. It starts at the next block behind what
        // the resampler carries over (its last source samples and their phase): those count too.
        const double musicRate = links.musicRate != nullptr ? links.musicRate->load() : 0.0;
        const auto* b = links.musicBlock;
        const double carried = b != nullptr && b->listo ? (double) b->guardar - b->faseFinal : 0.0;
        const auto extra = musicRate > 0 ? (juce::int64) std::llround (overrun * musicRate + carried) : (juce::int64) 0;
        target = std::max<juce::int64> (0, target + extra);
        if (extra > 0)
            earlyExitOverrun = extra;
        if (overrun > 0)
        {
            // the outgoing grid sounded the downbeat on the boundary
            if (links.exitKeepTails != nullptr) links.exitKeepTails->store (true);
            if (links.exitNoSnapBack != nullptr) links.exitNoSnapBack->store (true);
        }
    }
    if (target >= 0 && links.loopRegion != nullptr)
        links.loopRegion->requestImmediateSeek (target);
    if (! sameGrid && links.click != nullptr)
        links.click->gridOffRequested = true;
    running = false;
    if (target >= 0 && fadeInAtEnd.load() && ! nic && links.musicFader != nullptr)
        links.musicFader->postAudioRequest (1.0f, 0.005f);
}
