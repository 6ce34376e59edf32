#include "engine/AudioEngine.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <mutex>

// The engine as the mix export sees it. Message-thread calls come from the export thread through
// runOnMessageThread; the graph is pulled on the export thread only while the device is closed.
class AudioEngine::ExportAccess : public corvantix::mixexport::ExportEngine
{
public:
    explicit ExportAccess (AudioEngine& e) : engine (e) {}

    void runOnMessageThread (std::function<void()> task) override
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            return task();
        // A waiter that gives up (the renderer is being destroyed) marks the task dropped, so a
        // late run never touches the waiter's stack.
        struct Shared { std::mutex m; bool dropped = false; std::function<void()> task; juce::WaitableEvent done; };
        auto shared = std::make_shared<Shared>();
        shared->task = std::move (task);
        juce::MessageManager::callAsync ([shared] {
            const std::lock_guard<std::mutex> l (shared->m);
            if (! shared->dropped)
                shared->task();
            shared->done.signal();
        });
        while (! shared->done.wait (50))
            if (juce::Thread::currentThreadShouldExit())
            {
                const std::lock_guard<std::mutex> l (shared->m);
                shared->dropped = true;
                return;
            }
    }

    double deviceRate() override
    {
        auto* d = engine.deviceManager.getCurrentAudioDevice();
        return d != nullptr ? d->getCurrentSampleRate() : 0.0;
    }
    int deviceBlock() override
    {
        auto* d = engine.deviceManager.getCurrentAudioDevice();
        return d != nullptr ? d->getCurrentBufferSizeSamples() : 0;
    }

    void takeOffline (juce::Thread::ThreadID readerThread) override
    {
        wasPlaying = engine.masterTransport.isPlaying();
        songTimeBefore = engine.musicSongTime();
        if (wasPlaying)
            engine.pause();
        // A loop would play its region again and again into the file.
        loopBefore = engine.transportJumps->getLoopRegion();
        if (loopBefore.active)
            engine.transportJumps->setLoopRegion (0, 0, false);
        countInBefore = engine.isCountInEnabled();
        engine.setCountInEnabled (false);
        splitBefore = engine.router.splitMonitor.load();
        engine.router.splitMonitor.store (false);
        engine.exportRetieneLaSalida.store (true);
        hadDevice = engine.deviceManager.getCurrentAudioDevice() != nullptr;
        engine.deviceManager.closeAudioDevice();
        engine.router.offlineRender.store (true);
        auto& espera = engine.songLoader->getEsperaPermitida();
        waiterBefore = espera.hiloQueEspera.load();
        espera.hiloQueEspera.store (readerThread);
        engine.sendDebugMessage ("[EXPORT] motor fuera de linea: dispositivo cerrado");
    }

    void bringOnline() override
    {
        engine.songLoader->getEsperaPermitida().hiloQueEspera.store (waiterBefore);
        engine.stopCountInStandalone();
        engine.cancelClickSection();
        if (std::exchange (regionSaved, false))
            std::tie (engine.countRegionStartSec, engine.countRegionEndSec) = regionBefore;
        engine.router.offlineRender.store (false);
        engine.router.splitMonitor.store (splitBefore);
        engine.setCountInEnabled (countInBefore);
        if (loopBefore.active)
            engine.transportJumps->setLoopRegion (loopBefore.start, loopBefore.end, true);
        if (songTimeBefore >= 0)
            engine.setPosition (songTimeBefore, false);
        engine.exportRetieneLaSalida.store (false);
        if (hadDevice)
            engine.deviceManager.restartLastAudioDevice();
        engine.sendDebugMessage ("[EXPORT] motor en linea: dispositivo reabierto");
    }

    void startSegmentAt (double songSeconds) override
    {
        if (engine.masterTransport.isPlaying())
        {
            engine.setPosition (songSeconds, false);
            return;
        }
        AudioEngine::PlayRequest r;
        r.startPosition = songSeconds;
        engine.play (r);
    }

    void stopTransport() override
    {
        if (engine.masterTransport.isPlaying())
            engine.pause();
    }

    double songLengthSeconds() override
    {
        const double rate = engine.sessionSampleRate.load();
        const auto length = engine.masterTransport.getProbeLength();
        return rate > 0 && length > 0 ? (double) length / rate * tempoRatio() : 0.0;
    }

    juce::int64 startCount (double bpm, int numerator, int denominator, const juce::String& sectionKey, bool clicks, bool voice,
                            double truncateSec, int bars) override
    {
        if (! engine.hasCountVoices() || bpm <= 0 || numerator < 1 || denominator <= 0)
            return 0;
        StandaloneCountRequest r;
        r.bpm = bpm;
        r.numerator = numerator;
        r.denominator = denominator;
        r.sectionKey = sectionKey;
        r.renderClicks = clicks;
        r.renderVoice = voice;
        r.bars = bars;
        // The count's end starts nothing: the plan decides what follows.
        engine.startCountInStandalone (r, true, false, 0.0);
        if (truncateSec > 0)
            engine.countInSource.truncateTotalToSeconds (truncateSec);
        return engine.countInSource.totalSamples.load();
    }
    void stopCount() override { engine.stopCountInStandalone(); }

    bool startClickBox (const corvantix::mixexport::ExportRenderStep& step) override
    {
        ClickSectionStart q;
        q.entryId = "export";
        q.bpm = step.bpm;
        q.numerator = step.numerator;
        q.denominator = step.denominator;
        q.bars = step.bars;
        q.noAccent = step.noAccent;
        q.rampaDesdeBpm = step.rampFromBpm;
        q.rampaHastaBpm = step.rampToBpm;
        q.warningIndicationId = step.aviso.indicationId;
        q.warningSectionName = step.aviso.sectionName;
        q.warningCount = step.aviso.contar;
        engine.startClickSection (q);
        return engine.clickSections->isActive();
    }
    void stopClickBox() override { engine.cancelClickSection(); }

    void startRegionVoice (const corvantix::mixexport::ExportCountInRegionVoice& v, double rate) override
    {
        CountRegionVoiceRequest r;
        r.bpm = v.bpm;
        r.numerator = v.numerator;
        r.denominator = v.denominator;
        r.regionStartSec = v.regionStartSec;
        r.regionEndSec = v.regionEndSec;
        r.voiceDelaySec = v.voiceDelaySec;
        r.voiceSpanSec = v.voiceSpanSec;
        r.sectionKey = v.sectionKey;
        r.bars = v.countInBars;
        if (! regionSaved)
        {
            regionSaved = true;
            regionBefore = engine.getCountRegion();
        }
        engine.startCountRegionVoiceOverlay (r, rate);
    }
    void stopRegionVoice() override
    {
        engine.countInSource.regionVoiceActive = false;
        engine.countInSource.tailRinging = false;
    }

    double tempoRatio() override { return engine.tempoRatio > 0.0001 ? engine.tempoRatio : 1.0; }

    void applyAutomationAt (const corvantix::mixexport::ExportAutomation& a, double songSeconds, bool) override
    {
        if (! a.enabled || a.cues.empty())
            return;
        auto context = a.songMap;
        const auto state = corvantix::automation::resolveAutomationAtTime (a.cues, songSeconds, a.bpm, a.baseState, a.overrides, context);
        for (const auto& [key, value] : state)
        {
            const auto colon = key.find (':');
            if (colon == std::string::npos || colon == 0)
                continue;
            const auto target = juce::String::fromUTF8 (key.substr (0, colon).c_str());
            const auto control = juce::String::fromUTF8 (key.substr (colon + 1).c_str());
            const auto mapped = a.trackIdMap.find (target);
            const auto id = mapped != a.trackIdMap.end() ? mapped->second : target;
            writeTrackControl (id, control, value);
        }
    }

    void restoreAutomation() override
    {
        for (const auto& [key, saved] : touched)
        {
            const auto id = key.upToFirstOccurrenceOf ("|", false, false);
            const auto control = key.fromFirstOccurrenceOf ("|", false, false);
            applyRaw (id, control, saved);
        }
        touched.clear();
        lastWritten.clear();
    }

    void prepareGraph (int block, double rate) override { engine.router.prepareToPlay (block, rate); }
    void releaseGraph() override { engine.router.releaseResources(); }
    void renderBlock (juce::AudioBuffer<float>& buffer, int numFrames) override
    {
        engine.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numFrames));
    }
    juce::int64 gapCount() override { return engine.songLoader != nullptr ? engine.songLoader->getEsperaPermitida().abandonos.load() : 0; }

    void emitEvent (const juce::var& message) override
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioEngine> (&engine), vivo = engine.motorVivo, message] {
            if (! vivo->load())
                return;
            if (auto* self = weak.get(); self != nullptr && self->eventCallback)
                self->emit (message);
        });
    }
    void debugLine (const juce::String& text) override { engine.sendDebugMessage (text); }
    void clearExportReader() override
    {
        if (engine.songLoader != nullptr) // gone already while the engine is destroyed
            engine.songLoader->getEsperaPermitida().hiloQueEspera.store (nullptr);
    }

private:
    /** A track's volume (dB in the state), mute, solo or filter cut-off; the value it had
        before the first write is kept for the restore. */
    void writeTrackControl (const juce::String& id, const juce::String& control, const corvantix::automation::AutomationValue& v)
    {
        const auto it = engine.tracks.find (id);
        if (it == engine.tracks.end() || it->second == nullptr)
            return;
        auto& t = *it->second;
        double raw = 0;
        if (control == "volume" && std::holds_alternative<double> (v))
        {
            const double db = std::get<double> (v);
            raw = (! std::isfinite (db) || db <= -60.0) ? 0.0 : std::pow (10.0, db * 0.05);
        }
        else if ((control == "mute" || control == "solo") && std::holds_alternative<bool> (v))
            raw = std::get<bool> (v) ? 1.0 : 0.0;
        else if ((control == "hpf" || control == "lpf") && std::holds_alternative<double> (v) && t.conFiltros && std::isfinite (std::get<double> (v)))
            raw = std::get<double> (v);
        else
            return;
        const auto key = id + "|" + control;
        if (auto last = lastWritten.find (key); last != lastWritten.end() && last->second == raw)
            return;
        if (touched.find (key) == touched.end())
            touched[key] = control == "volume" ? t.gain : control == "mute" ? (t.mute ? 1.0 : 0.0)
                         : control == "solo" ? (t.solo ? 1.0 : 0.0) : control == "hpf" ? t.hpfHz : t.lpfHz;
        applyRaw (id, control, raw);
        lastWritten[key] = raw;
    }

    void applyRaw (const juce::String& id, const juce::String& control, double raw)
    {
        const auto it = engine.tracks.find (id);
        if (it == engine.tracks.end() || it->second == nullptr)
            return;
        auto& t = *it->second;
        if (control == "volume")
            engine.setTrackVolume (id, raw > 0 ? (float) (20.0 * std::log10 (raw)) : -60.0f);
        else if (control == "mute")
            engine.setTrackMute (id, raw != 0);
        else if (control == "solo")
            engine.setTrackSolo (id, raw != 0);
        else if (control == "hpf")
            engine.setTrackFilters (id, (float) raw, t.lpfHz);
        else if (control == "lpf")
            engine.setTrackFilters (id, t.hpfHz, (float) raw);
    }

    AudioEngine& engine;
    bool wasPlaying = false, countInBefore = true, splitBefore = false, hadDevice = false;
    double songTimeBefore = -1.0;
    bool regionSaved = false;
    TransportJumps::LoopRegion loopBefore;
    std::pair<double, double> regionBefore { -1.0, -1.0 };
    juce::Thread::ThreadID waiterBefore = nullptr;
    std::map<juce::String, double> touched, lastWritten;
};

void AudioEngine::ExportAccessDeleter::operator() (ExportAccess* a) const noexcept { delete a; }

void AudioEngine::startMixExport (corvantix::mixexport::Job job)
{
    if (exportAccess == nullptr)
        exportAccess.reset (new ExportAccess (*this));
    if (mixRenderer == nullptr)
        mixRenderer = std::make_unique<OfflineMixRenderer> (*exportAccess);
    mixRenderer->startJob (std::move (job));
}
