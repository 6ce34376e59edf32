/*
 * Lends the running engine to the mix export and hands it back as it was. takeOffline saves the
 * live state in members, closes the device and turns the router to offline rendering; bringOnline
 * writes those members back and reopens the device, so the two belong together as a pair. In
 * between, the export starts segments, counts, click boxes and region voices, and pulls audio
 * block by block through renderBlock. The automation applier built in takeOffline calls back into
 * the same object to read and write controls, through a router made from the export's track id
 * map.
 */
#include "engine/AudioEngine.h"
#include "engine/automation/SongAutomation.h"
#include "engine/automation/AutomationRouter.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/TransportJumps.h"
#include "engine/export/MixExport.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/stretch/PracticeStretchSource.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

#include "engine/export/ClickBoxSchedule.h"
#include "engine/export/ExportAutomationApplier.h"
#include "platform/json/Utf8Text.h"

#include <cmath>
#include <tuple>
#include <utility>
#include <mutex>

// The engine as the mix export sees it. Message-thread calls come from the export thread through
// runOnMessageThread; the graph is pulled on the export thread only while the device is closed.
class AudioEngine::ExportAccess : public corvantix::mixexport::ExportEngine, public corvantix::mixexport::ExportControls
{
public:
    explicit ExportAccess (AudioEngine& e) : engine (e) {}

    // Blocks the caller until the task has run on the message thread, or until the calling thread
    // is asked to exit. In the second case the task may not have run at all, so a caller can't
    // count on its results after an exit request.
    void runOnMessageThread (std::function<void()> task) override
    {
        // Run in place when already there: waiting for a message posted to the thread that waits
        // would never end.
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            return task();
        // A waiter that gives up (the renderer is being destroyed) marks the task dropped, so a
        // late run never touches the waiter's stack.
        struct Shared { std::mutex m; bool dropped = false; std::function<void()> task; juce::WaitableEvent done; };
        // Held by both sides through a shared pointer, because the posted lambda can outlive a
        // caller that gave up waiting.
        auto shared = std::make_shared<Shared>();
        shared->task = std::move (task);
        juce::MessageManager::callAsync ([shared] {
            // The lock is held for the whole run of the task. A waiter that gives up while the
            // task is running therefore blocks on the same mutex until it finishes, and its stack
            // stays valid for as long as the task uses it.
            const std::lock_guard<std::mutex> l (shared->m);
            if (! shared->dropped)
                shared->task();
            shared->done.signal();
        });
        // Wakes every 50 ms to look for an exit request, since the event alone would keep the
        // thread here for as long as the message thread is busy.
        while (! shared->done.wait (50))
            if (juce::Thread::currentThreadShouldExit())
            {
                // Setting the flag under the lock leaves two outcomes: the task has already
                // finished, or it will find the flag set and skip itself.
                const std::lock_guard<std::mutex> l (shared->m);
                shared->dropped = true;
                return;
            }
    }

    // Answers 0 when no device is open, which is also the case once takeOffline has closed it, so
    // the rate and block size of the live device have to be asked for before that.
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

    // Saves each setting before changing it, silences what would disturb the render, and closes
    // the device before switching the router to offline. Calling it twice without bringOnline
    // between would save the export's own settings as the live ones.
    void takeOffline (juce::Thread::ThreadID readerThread, const corvantix::mixexport::ExportAutomation& automation) override
    {
        // Playing state and song time are read before the pause, so that they describe the show
        // and not the stopped transport.
        wasPlaying = engine.graph.masterTransport.isPlaying();
        songTimeBefore = engine.getTransport().musicSongTime();
        if (wasPlaying)
            engine.getTransport().pause();
        // A loop would play its region again and again into the file.
        loopBefore = engine.transportJumps->getLoopRegion();
        if (loopBefore.active)
            engine.transportJumps->setLoopRegion (0, 0, false);
        countInBefore = engine.getSong().isCountInEnabled();
        engine.getSong().setCountInEnabled (false);
        splitBefore = engine.graph.router.splitMonitor.load();
        engine.graph.router.splitMonitor.store (false);
        // Raised before the device closes and lowered in bringOnline before it restarts, so the
        // flag covers the whole time without an output.
        engine.exportRetieneLaSalida.store (true);
        // Has to be asked before the close. If no device was open, bringOnline doesn't open one.
        hadDevice = engine.deviceManager.getCurrentAudioDevice() != nullptr;
        engine.deviceManager.closeAudioDevice();
        engine.graph.router.offlineRender.store (true);
        // The graph is the export's now: fades asked meanwhile wait, the running report (and
        // the song automation and advance it drives) stays quiet, seeks leave the click and
        // the guide to the export.
        if (engine.graph.musicFader != nullptr)
            engine.graph.musicFader->setRetenido (true);
        // The exchange sets the flag and keeps its former value in one step; bringOnline stores
        // that value back instead of assuming false.
        updatesBefore = engine.suprimirPlaybackUpdate.exchange (true);
        seekHoldBefore = engine.retenerSeeksDelExport.exchange (true);
        // Without automation of its own the export's click ignores the performance's mute window.
        idMap.clear();
        // Filled before the applier is built, because the applier reaches the engine's controls
        // through router(), which resolves track ids with this map.
        for (const auto& [from, to] : automation.trackIdMap)
            idMap[from.toStdString()] = to.toStdString();
        applier = std::make_unique<corvantix::mixexport::ExportAutomationApplier> (*this, automation);
        // With active automation the gate is off and the mute windows written by the applier take
        // effect; without it the gate is on. The old gate and the old window are both kept for
        // bringOnline.
        muteGateBefore = engine.graph.metronome.muteWindowDisabled.exchange (! applier->isActive());
        muteWindowBefore = engine.clickMuteWindows->currentWindow();
        auto& espera = engine.song->loaderHolder()->getEsperaPermitida();
        // Zeroed here so that gapCount and readWaits report the waits of this export and not those
        // left by an earlier one.
        espera.esperas.store (0);
        espera.esperaUs.store (0);
        espera.abandonos.store (0);
        waiterBefore = espera.hiloQueEspera.load();
        // Names the export's reader as the thread allowed to wait for audio. The former value goes
        // back in bringOnline, while clearExportReader simply clears it.
        espera.hiloQueEspera.store (readerThread);
        // Collects the tracks whose source is stretched live; the others fail the cast and are not
        // waited for in renderBlock. These are plain pointers into the song's tracks, so the list
        // is valid only as long as those tracks stay loaded.
        liveTracks.clear();
        for (const auto& [id, t] : engine.getSong().getTracks())
            if (auto* live = t != nullptr ? dynamic_cast<corvantix::stretch::PracticeStretchSource*> (t->source.get()) : nullptr)
                liveTracks.push_back (live);
        engine.getLog().sendDebugMessage ("[EXPORT] motor fuera de linea: dispositivo cerrado");
    }

    // Saves what the steps may overwrite, before the first of them is applied. The guide's state
    // is taken in every case, since a following section can change it even when no step brings its
    // own; the tables are copied only if some step carries one.
    void guardGuide (bool anyStepHasGuide, bool anyStepHasTables) override
    {
        guideBefore = engine.spokenGuide->source().tomarEstadoDeGuia();
        guideSaved = true;
        // Starts from an empty guide state, so that nothing queued in the live show is spoken into
        // the file.
        if (anyStepHasGuide)
            engine.spokenGuide->source().aplicarEstadoDeGuia ({});
        tablesSaved = anyStepHasTables;
        if (anyStepHasTables)
        {
            announcementsBefore = engine.spokenGuide->source().copiarTablaDeAnuncio();
            accentsBefore = engine.graph.metronome.copyAccentSuppressRanges();
            scheduleBefore = engine.spokenGuide->source().copiarHorarioDeIndicaciones();
            engine.spokenGuide->source().setHorarioAlSaltar ({});
        }
    }

    // Each table is applied only when its text is not empty. A step without one leaves the table
    // of the step before in force; it doesn't clear it.
    void applyStepTables (const corvantix::mixexport::ExportRenderStep& step) override
    {
        if (step.tablaDeAnuncio.isNotEmpty())
        {
            engine.spokenGuide->source().setSectionAnnouncementOverrides (step.tablaDeAnuncio);
            engine.getLog().sendDebugMessage ("AudioEngine: Section announcement overrides updated.");
        }
        if (step.tablaSinAcento.isNotEmpty())
            engine.clickMuteWindows->setClickAccentSuppressRanges (step.tablaSinAcento);
        if (step.horarioDeIndicaciones.isNotEmpty())
            engine.spokenGuide->source().setIndicationScheduleDesdeTexto (step.horarioDeIndicaciones);
    }

    // A guide state given with the step replaces the whole current one, and nextSection is then
    // ignored. Without it, a named next section is queued on top of the current state; with
    // neither, the guide is left alone.
    void applyStepGuide (const corvantix::mixexport::GuiaDelPaso* g, const juce::String& nextSection) override
    {
        if (g != nullptr && g->present)
        {
            CueAudioSource::EstadoDeGuia s;
            s.repeating = g->repitiendo;
            s.queuedSection = g->cola;
            s.linear = g->lineal;
            s.triggerTime = g->disparoSec;
            s.noNext = g->sinProxima;
            s.marksPresent = g->marcasPresentes;
            s.silence = g->callar;
            s.count = g->contar;
            engine.spokenGuide->source().aplicarEstadoDeGuia (s);
        }
        else if (nextSection.isNotEmpty())
        {
            // The step that follows is announced from this one.
            auto s = engine.spokenGuide->source().tomarEstadoDeGuia();
            // Only the queued section and its trigger time change; the rest of the state is
            // written back as it was read.
            s.queuedSection = nextSection;
            s.triggerTime = 0.0;
            engine.spokenGuide->source().aplicarEstadoDeGuia (s);
        }
    }

    // Undoes takeOffline and guardGuide. Export counts and click boxes are stopped and the saved
    // settings put back while the device is still closed, so live audio does not start on
    // half-restored state. Reopening the device comes last.
    void bringOnline() override
    {
        liveTracks.clear();
        // The exchange clears the flag as it is read: the saved tables are moved out below, and a
        // second call would otherwise restore empty ones over the live tables. The guide and
        // region flags work the same way.
        if (std::exchange (tablesSaved, false))
        {
            engine.spokenGuide->source().restaurarTablaDeAnuncio (std::move (announcementsBefore));
            engine.graph.metronome.setAccentSuppressRanges (accentsBefore);
            engine.spokenGuide->source().restaurarHorarioDeIndicaciones (std::move (scheduleBefore));
        }
        if (std::exchange (guideSaved, false))
            engine.spokenGuide->source().aplicarEstadoDeGuia (guideBefore);
        engine.song->loaderHolder()->getEsperaPermitida().hiloQueEspera.store (waiterBefore);
        engine.getCounts().stopCountInStandalone();
        engine.clickSections->cancelClickSection();
        // The region was saved by the first startRegionVoice; an export without region voices has
        // nothing to put back.
        if (std::exchange (regionSaved, false))
            std::tie (engine.counts->region().startSec, engine.counts->region().endSec) = regionBefore;
        engine.graph.router.offlineRender.store (false);
        engine.graph.router.splitMonitor.store (splitBefore);
        engine.clickMuteWindows->storeClickAutomationMuteWindow (muteWindowBefore.first, muteWindowBefore.second);
        engine.graph.metronome.muteWindowDisabled.store (muteGateBefore);
        engine.retenerSeeksDelExport.store (seekHoldBefore);
        engine.suprimirPlaybackUpdate.store (updatesBefore);
        if (engine.graph.musicFader != nullptr)
            engine.graph.musicFader->setRetenido (false);
        engine.getSong().setCountInEnabled (countInBefore);
        if (loopBefore.active)
            engine.transportJumps->setLoopRegion (loopBefore.start, loopBefore.end, true);
        // A negative time means there is no position to return to. The transport is only placed
        // here: no play call follows, even if the show was playing before.
        if (songTimeBefore >= 0)
            engine.getTransport().setPosition (songTimeBefore, false);
        engine.exportRetieneLaSalida.store (false);
        if (hadDevice)
            engine.deviceManager.restartLastAudioDevice();
        engine.getLog().sendDebugMessage ("[EXPORT] motor en linea: dispositivo reabierto");
    }

    // Places the music at a song time in one of two ways: a transport already running is moved
    // without stopping, and its followers are sent along by hand; a stopped one is started there
    // with a play request.
    void startSegmentAt (double songSeconds) override
    {
        // The indications the prelude spoke are skipped once by the guide when the music comes.
        MarcadoresASuprimir spoken;
        if (engine.counts->source().tryTakeMarkers (spoken) && spoken.count > 0)
            engine.spokenGuide->source().suppressMarkers (spoken);
        if (engine.graph.masterTransport.isPlaying())
        {
            engine.getTransport().setPosition (songSeconds, false);
            // Seeks are held from the click and the guide while the export runs: it places them.
            engine.transportJumps->propagateSeekToFollowers (songSeconds, engine.transport->followersRunningFlag());
            engine.spokenGuide->source().requestReposition (songSeconds);
            return;
        }
        corvantix::transport::PlayRequest r;
        r.startPosition = songSeconds;
        engine.getTransport().play (r);
        // A count still sounding (the prelude's lead) plays beside the music, not in front of it.
        if (engine.counts->countSoundingFlag().load())
            engine.graph.routerFlags.musicRunning = true;
    }

    // Does nothing when the transport is already stopped, so it may be called after any step.
    void stopTransport() override
    {
        if (engine.graph.masterTransport.isPlaying())
            engine.getTransport().pause();
    }

    // Length on the song's own timeline: the samples give the seconds as played, and the tempo
    // ratio turns them into song seconds. For example, 10,584,000 samples at 44,100 Hz last 240 s,
    // and at a ratio of 1.25 they cover 300 s of song. An unknown rate or an empty transport gives
    // 0.
    double songLengthSeconds() override
    {
        const double rate = engine.graph.sessionSampleRate.load();
        const auto length = engine.graph.masterTransport.getProbeLength();
        return rate > 0 && length > 0 ? (double) length / rate * tempoRatio() : 0.0;
    }

    // Starts a count and returns its length in samples, the spoken prelude included, so the caller
    // knows how much to render. It returns 0, with nothing started, when the voices are missing or
    // the tempo or meter is not usable.
    juce::int64 startCount (double bpm, int numerator, int denominator, const juce::String& sectionKey, bool clicks, bool voice,
                            double truncateSec, int bars, const corvantix::mixexport::ExportCountInPrelude* prelude) override
    {
        if (! engine.getCounts().hasCountVoices() || bpm <= 0 || numerator < 1 || denominator <= 0)
            return 0;
        StandaloneCountRequest r;
        r.bpm = bpm;
        r.numerator = numerator;
        r.denominator = denominator;
        r.sectionKey = sectionKey;
        r.renderClicks = clicks;
        r.renderVoice = voice;
        r.bars = bars;
        if (prelude != nullptr)
        {
            r.preludeIndicationIds = prelude->preludeIndicationIds;
            r.preludeMarkerIds = prelude->preludeMarkerIds;
            r.preludeGapSeconds = prelude->preludeGapSeconds;
        }
        // The count's end starts nothing: the plan decides what follows.
        engine.getCounts().startCountInStandalone (r, true, false, 0.0);
        // The cut needs a started count and has to come before the total is read below, or the
        // returned length would be that of the uncut count.
        if (truncateSec > 0)
            engine.counts->source().truncateTotalToSeconds (truncateSec);
        const auto spoken = prelude != nullptr ? engine.counts->source().getPreludeTotalSamples() : 0;
        return spoken + engine.counts->source().totalSamples.load();
    }
    void stopCount() override { engine.getCounts().stopCountInStandalone(); }
    // Lets a count that was cut short by startCount run on to its full length under the music. The
    // line is logged only when there was a length to restore.
    void continueCountAtOwnTempo() override
    {
        engine.counts->source().extendAtEnd = false;
        if (engine.counts->source().restoreFullLength())
            engine.getLog().sendDebugMessage ("[EXPORT] la cuenta sigue a su tempo sobre el primer paso");
    }

    // Copies the step into a click section request and returns whether the runner accepted it.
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
        // The box's indications, placed on its grid in the section's 44.1 kHz samples.
        juce::Array<juce::var> indications;
        // The schedule's entries point back into the step's list by index, so each id is looked up
        // there rather than taken by position. An entry two seconds into the box gets an offset of
        // 88,200 samples, whatever the export's own rate is.
        for (const auto& s : corvantix::mixexport::scheduleClickBoxIndications (step, 44100.0))
        {
            const auto& ind = step.indications[(size_t) s.indice];
            auto* o = new juce::DynamicObject();
            o->setProperty ("indicationId", ind.indicationId);
            o->setProperty ("markerId", ind.markerId);
            o->setProperty ("offsetSamples", (double) s.muestra);
            indications.add (juce::var (o));
        }
        q.indications = indications;
        // The box borrows the runner for its grid and indications only: no event for the page, no
        // MIDI window, and a jump click armed for the show stays armed.
        return engine.clickSections->startExportBox (q);
    }
    void stopClickBox() override
    {
        engine.clickSections->stopExportBox();
    }

    // Voices a count over a region of the song at the given render rate, beside whatever is
    // already playing.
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
        // Only the first call saves the region. A later one would find the region of the previous
        // voice and bringOnline would restore that in place of the show's.
        if (! regionSaved)
        {
            regionSaved = true;
            regionBefore = engine.getCounts().getCountRegion();
        }
        engine.getCounts().startCountRegionVoiceOverlay (r, rate);
    }
    // Both flags are cleared, so the voice and its ringing tail end together. The region itself
    // stays as set until bringOnline.
    void stopRegionVoice() override
    {
        engine.counts->source().regionVoiceActive = false;
        engine.counts->source().tailRinging = false;
    }

    // A ratio of zero, or one too small to be a tempo, counts as 1.0, which keeps the song length
    // from collapsing to zero.
    double tempoRatio() override { return engine.tick.tempoRatio > 0.0001 ? engine.tick.tempoRatio : 1.0; }

    // Does nothing before takeOffline has built the applier or after restoreAutomation has dropped
    // it; applyBoxAutomation follows the same rule.
    void applyAutomationAt (double songSeconds, int entryIndex, bool immediate) override
    {
        if (applier != nullptr)
            applier->applyAt (songSeconds, entryIndex, immediate);
    }

    void applyBoxAutomation (const corvantix::automation::StateMap& state, const std::set<std::string>& allowed) override
    {
        if (applier != nullptr)
            applier->aplicarEstadoAcotado (state, allowed);
    }

    // Puts back the controls the automation moved, then drops the applier. The restore has to come
    // first, as the applier is what it is called on, and it still needs this object's control
    // methods.
    void restoreAutomation() override
    {
        if (applier != nullptr)
            applier->restoreAll();
        applier.reset();
    }

    void prepareGraph (int block, double rate) override { engine.graph.router.prepareToPlay (block, rate); }
    void releaseGraph() override { engine.graph.router.releaseResources(); }
    void renderBlock (juce::AudioBuffer<float>& buffer, int numFrames) override
    {
        // Tracks at a live tempo are stretched by the workers at their own pace: the export,
        // faster than the device's clock, waits for each block's audio instead of reading a gap.
        // One that stays empty for seconds (its file failed) is not waited for again.
        for (auto it = liveTracks.begin(); it != liveTracks.end();)
        {
            // Up to 5000 sleeps of 1 ms, so at least five seconds for one track in one block. The
            // count starts again for each track and each block.
            int waited = 0;
            for (; waited < 5000 && ! (*it)->isFilledAhead (numFrames) && ! juce::Thread::currentThreadShouldExit(); ++waited)
                juce::Thread::sleep (1);
            // A track that used up the whole wait leaves the list and is read as it is from then
            // on. An exit request also ends the wait, but with a lower count, so that track stays
            // listed.
            it = waited >= 5000 ? liveTracks.erase (it) : it + 1;
        }
        // Pulled once the list has been gone through, because the router mixes all tracks in a
        // single call and a late one can't be added to the block afterwards.
        engine.graph.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numFrames));
    }
    // Reads of the export's thread that were given up since takeOffline zeroed the counter; 0 when
    // the loader is already gone.
    juce::int64 gapCount() override { return engine.song->loaderHolder() != nullptr ? engine.song->loaderHolder()->getEsperaPermitida().abandonos.load() : 0; }

    ReadWaits readWaits() override
    {
        if (engine.song->loaderHolder() == nullptr)
            return {};
        const auto& e = engine.song->loaderHolder()->getEsperaPermitida();
        return { e.esperas.load(), e.esperaUs.load(), e.abandonos.load() };
    }

    void emitEvent (const juce::var& message) override
    {
        // The message is posted and not waited for. The lambda captures the weak reference and the
        // alive flag but not this object, so it may arrive after the export access, or the engine,
        // is gone; then it does nothing.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioEngine> (&engine), vivo = engine.motorVivo, message] {
            if (! vivo->load())
                return;
            if (auto* self = weak.get(); self != nullptr && self->eventCallback)
                self->emit (message);
        });
    }
    void debugLine (const juce::String& text) override { engine.getLog().sendDebugMessage (text); }
    void clearExportReader() override
    {
        if (engine.song->loaderHolder() != nullptr) // gone already while the engine is destroyed
            engine.song->loaderHolder()->getEsperaPermitida().hiloQueEspera.store (nullptr);
    }

private:
    //==== the controls the export's automation writes (message thread) ====
    AutomationRouter router() { return engine.automation->routerFor (idMap); }
    bool read (const std::string& target, const std::string& control, corvantix::mixexport::RawValue& out) override
    {
        return router().read (target, control, out);
    }
    bool writeRaw (const std::string& target, const std::string& control, corvantix::mixexport::RawValue v, bool& gains) override
    {
        return router().writeRaw (target, control, v, gains);
    }
    // Finds the track behind an automation target, or null for a pad, an id the router can't
    // resolve, a track not in the song, or one built without filters. Callers take null as "no
    // such control" and return false.
    TrackStream* trackWithFilters (const std::string& target)
    {
        if (target == "pad" || target == "pad1" || target == "pad2")
            return nullptr;
        const auto id = router().nativeTrackId (target);
        if (id.empty())
            return nullptr;
        const auto it = engine.song->getTracks().find (corvantix::json::textFromUtf8Checked (id));
        return it != engine.song->getTracks().end() && it->second != nullptr && it->second->conFiltros ? it->second.get() : nullptr;
    }
    bool readFilter (const std::string& target, const std::string& control, float& hz) override
    {
        auto* t = trackWithFilters (target);
        if (t == nullptr)
            return false;
        hz = control == "hpf" ? t->hpfHz : t->lpfHz;
        return true;
    }
    bool writeFilter (const std::string& target, const std::string& control, float hz) override
    {
        auto* t = trackWithFilters (target);
        if (t == nullptr || (control != "hpf" && control != "lpf"))
            return false;
        const auto id = corvantix::json::textFromUtf8Checked (router().nativeTrackId (target));
        // The call sets both filters at once, so the one not being written is passed at its
        // current value. Writing 8000 to "lpf" on a track whose high-pass is at 80 sends 80 and
        // 8000.
        engine.getSong().setTrackFilters (id, control == "hpf" ? hz : t->hpfHz, control == "lpf" ? hz : t->lpfHz);
        return true;
    }
    void updateGains (bool immediate) override
    {
        // An immediate update uses zero ramps, so the gains jump to their values; otherwise each
        // one glides over its own short ramp to avoid a step in the sound.
        engine.getSong().updateGains (immediate ? GainRamps { 0.0f, 0.0f, 0.0f, 0.0f } : GainRamps { 0.05f, 0.006f, 0.02f, 0.006f });
    }
    bool clickSoloed() override
    {
        float v = 0;
        bool f = false;
        // Solo is an on/off control, so the answer comes back in the flag; the float is there
        // because the call fills both.
        engine.song->getMixer().leerClicOGuia (false, corvantix::loading::MezcladorDePistas::Control::solo, v, f);
        return f;
    }
    void storeClickMuteWindow (double start, double end) override { engine.clickMuteWindows->storeClickAutomationMuteWindow (start, end); }

    // The engine owns this object through exportAccess, so the reference stays valid for as long
    // as the object is in use.
    AudioEngine& engine;
    bool wasPlaying = false, countInBefore = true, splitBefore = false, hadDevice = false;
    // Starts below zero, which bringOnline reads as "no position to restore".
    double songTimeBefore = -1.0;
    bool regionSaved = false;
    TransportJumps::LoopRegion loopBefore;
    std::pair<double, double> regionBefore { -1.0, -1.0 };
    juce::Thread::ThreadID waiterBefore = nullptr;
    std::vector<corvantix::stretch::PracticeStretchSource*> liveTracks;   // taken offline with the song
    std::unique_ptr<corvantix::mixexport::ExportAutomationApplier> applier;
    std::map<std::string, std::string> idMap;
    bool updatesBefore = false, seekHoldBefore = false, muteGateBefore = false;
    ClickMuteWindows::Window muteWindowBefore { -1.0, -1.0 };
    bool guideSaved = false, tablesSaved = false;
    CueAudioSource::EstadoDeGuia guideBefore;
    std::vector<CueAudioSource::SectionOverride> announcementsBefore;
    std::vector<std::pair<double, double>> accentsBefore;
    std::vector<CueAudioSource::IndicationEntry> scheduleBefore;
};

// The class is defined in this source file alone, so the delete has to be here too: elsewhere the
// type is incomplete and the owning pointer could not destroy it.
void AudioEngine::ExportAccessDeleter::operator() (ExportAccess* a) const noexcept { delete a; }

// Each call replaces the former access object and destroys it, so a reference returned earlier
// must no longer be in use.
corvantix::mixexport::ExportEngine& AudioEngine::buildExportAccess()
{
    exportAccess.reset (new ExportAccess (*this));
    return *exportAccess;
}

// The export works on an access object that stays owned by the engine. Building a second export
// replaces that object, so the first must be finished and gone by then, and none may outlive the
// engine.
std::unique_ptr<corvantix::mixexport::MixExport> AudioEngine::buildMixExport()
{
    return std::make_unique<corvantix::mixexport::MixExport> (corvantix::mixexport::MixExport::Needs { buildExportAccess() });
}
