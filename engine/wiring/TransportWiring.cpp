// The transport's and the counts' parts and the count's hand-off wired into the graph: the count source, its
// completion on the audio thread, the click's flags and the jumps' followers.
#include "engine/AudioEngine.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/nextsong/Overlap.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/clicksections/BoundaryClickMute.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

#include "engine/output/CountInCompletion.h"
#include "core/song/CountInSchedule.h"

// Creates the counts and the transport and ties them to the router, the metronome and the loop
// region. The counts come first, because the transport takes a reference to them;
// buildCountAndJumps then takes addresses of flags in both and sets the hooks. From there the
// router drives the work: it calls hooks before and after a block's music and one when a count
// completes, and the loop region reports its seeks, which go on to the jumps, the guide and the
// count region. setSongTiming hands a new tempo and metre to these same parts.
void AudioEngine::buildTransport()
{
    counts = std::make_unique<corvantix::transport::Counts> (corvantix::transport::Counts::Needs {
        graph.masterTransport, graph.metronome, spokenGuide->source(), graph.routerFlags, graph.deviceSampleRate, graph.sessionSampleRate, tick.tempoRatio, tick.stretchDelaySec,
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
    transport = std::make_unique<corvantix::transport::Transport> (corvantix::transport::Transport::Needs {
        deviceManager, graph.router, graph.masterTransport, graph.metronome, spokenGuide->source(), *counts, graph.routerFlags,
        loopRegion, transportJumps, graph.musicFader, graph.musicCrossfade, graph.masterResampler, midiDevices,
        [this]() -> ClickSectionRunner& { return clickSections->runner(); }, *automation,
        graph.deviceSampleRate, graph.sessionSampleRate, transportState,
        song->getTracks(), song->sessionReady, graph.songLoaded, song->countInEnabled, currentBpm, song->metreNumerator, song->metreDenominator, tick.tempoRatio, tick.stretchDelaySec,
        retenerSeeksDelExport,
        [this] { countJumps->clear(); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this]
        {
            // The flag is read and cleared in one expression, so one silencing by a reset leads to
            // one gain update, and later calls do nothing until it is set again.
            if (std::exchange (song->clicCalladoPorElReinicio, false))
            {
                GainRamps ramps;
                // A zero ramp on the direct gains brings the click back at full level from its
                // first beat instead of fading it in.
                ramps.directRampSec = 0.0f;
                song->updateGains (ramps);
            }
        },
        [this]() -> std::function<void()>
        {
            // An empty function means there is no jump click for the active song, so the caller
            // must test it before calling. Otherwise the record moves into the returned function
            // and the click starts when that is called, not here.
            auto jumpClick = clickSections->takeJumpClickFor (song->activeSongId);
            if (! jumpClick.has_value())
                return {};
            return [this, record = std::move (*jumpClick)] { clickSections->arrancarClicDelSalto (record, "play"); };
        },
        [this] { nextPlan->notePlayDuringClickSection(); },
        [this] (const char* reason) { clickSections->desarmarClicDelSalto (reason); },
        [this]
        {
            // The next plan gets false for a stop and for a seek, and true for a pause, which is
            // how it tells a pause from the other two.
            overlap->onStop();
            nextPlan->onTransportMoved (false);
        },
        [this]
        {
            overlap->onPause();
            nextPlan->onTransportMoved (true);
        },
        [this] (juce::int64 target) { return tempoKey->askLiveLandings (target); },
        [this] (juce::int64 target) { return tempoKey->liveLandingsReady (target); },
        [this] (double rate, const juce::String& origin) { return tomarLaFrecuenciaDeLaSalida (rate, origin); },
        [this] (const juce::String& origin) { recalcResamplerRatio (origin); },
        [this] (const juce::String& tag)
        {
            const double rate = graph.sessionSampleRate.load();
            const bool stft = graph.metronome.stretchLatencyActive.load();
            // Latency is kept in samples and logged in seconds: 4800 samples at 48000 give 0.1.
            // Without an active stretch, or with no sample rate yet, it is 0, which also avoids
            // dividing by zero.
            const double delay = stft && rate > 0 ? (double) graph.metronome.stretchLatencySamples.load() / rate : 0.0;
            const double ratio = originalBpm > 0 ? currentBpm / originalBpm : 1.0;
            engineLog.sendDebugMessage ("[STRETCH-DIAG] " + tag + " | tPos=" + juce::String (rate > 0 ? (double) graph.masterTransport.getNextReadPosition() / rate : 0.0, 3)
                                        + " | tLen=" + juce::String (rate > 0 ? (double) graph.masterTransport.getProbeLength() / rate : 0.0, 3) + " | hasStft=" + (stft ? "Y" : "N")
                                        + " | stftDly=" + juce::String (delay, 4) + " | curBpm=" + juce::String (currentBpm, 1) + " | origBpm="
                                        + juce::String (originalBpm, 1) + " | ratio=" + juce::String (ratio, 4) + " | sessSR=" + juce::String (rate));
        },
        [this]
        {
            // A bus may have either stage, both or neither, so each pointer is tested before it is
            // marked.
            for (auto& [id, bus] : graph.groupBuses)
                if (bus != nullptr)
                    for (auto* stage : { bus->stretch.get(), bus->keyKeepingStretch.get() })
                        if (stage != nullptr)
                            stage->keepStateOnNextSeek();
        },
        [this]
        {
            nextPlan->onTransportMoved (false);
            overlap->onSeek();
        },
        [this] { return tempoKey != nullptr && tempoKey->liveTracksHoldTheStart(); },
        [this] (bool startHeld) { if (tempoKey != nullptr) tempoKey->liveTracksPlayHeadMoved (startHeld); },
        [this] { return song->activeSongId + "#" + juce::String (song->getLoadTicket()); } });
}

// Must run after buildTransport. The router, the metronome and the completion handler keep plain
// pointers to the count source and to the transport's flags, so neither object may be replaced
// while they are in use.
void AudioEngine::buildCountAndJumps()
{
    counts->source().handoff = &graph.countInHandoff;
    counts->source().cueSamples = &counts->voices();
    // A line that comes from the audio thread is dropped, not queued. Diagnostic events take the
    // other sink, which picks its route by thread.
    counts->source().logSink = [this] (const juce::String& t) { if (! engineLog.isAudioThread()) engineLog.sendDebugMessage (t); };
    counts->source().diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { engineLog.diagSegunElHilo (e); };
    graph.router.registerDirectSource ("countIn", &counts->source());

    // The context holds only addresses, apart from the report callback. It is moved into the
    // handler, so what it points to must live as long as the handler does.
    CountInCompletionContext ctx;
    ctx.transport = &graph.masterTransport;
    ctx.flags = &graph.routerFlags;
    ctx.handoff = &graph.countInHandoff;
    ctx.count = &counts->source();
    ctx.countInRunning = &transport->countingInFlag();
    ctx.transportState = &transportState;
    ctx.sessionSampleRate = &graph.sessionSampleRate;
    ctx.deviceSampleRate = &graph.deviceSampleRate;
    ctx.report = [this] (const corvantix::audio::DiagDelRouter& d) { engineLog.diagDelRouter (d); };
    // The router pulls the click from the hand-off sample on, so it starts with the music. A
    // standalone count suspends what its end starts with a counter, never by swapping the
    // function the audio thread may be calling.
    auto complete = makeCountInCompletionHandler (std::move (ctx));
    // Being noexcept, an exception escaping from anything called in here would end the program.
    graph.countInHandoff.onCountInComplete = [this, complete] (int offset) noexcept
    {
        // A jump's count has first claim on the ending. When land() takes it, neither the usual
        // completion nor the passing of markers below happens.
        if (countJumps->land())
            return;
        if (counts->isHandoffSuspended())
        {
            // With the hand-off suspended, the count is marked as over but complete() is not
            // called, so the ending does not go on to start the music.
            transport->countingInFlag() = false;
            return;
        }
        complete (offset);
        // the indications the count's prelude already spoke are skipped once by the guide
        MarcadoresASuprimir played;
        // Markers go to the guide only if they could be taken and there is at least one.
        if (counts->source().tryTakeMarkers (played) && played.count > 0)
            spokenGuide->source().trySuppressMarkers (played);
    };
    // The router cuts a jump's count short (a click on the waveform) and the music lands at once.
    graph.router.musicStartHook = [this] { countJumps->land(); };
    // After the block's music: a jump's count, else a count placed on the song's clock, starts in it.
    graph.router.countStartAfterMusic = [this] (int n) noexcept
    {
        // The null tests let these hooks be called before the parts exist; -1 means no count
        // starts in this block.
        const int at = countJumps != nullptr ? countJumps->countStartInBlock (n) : -1;
        // A jump's count wins: if it starts at sample 128, 128 is returned and the placed count is
        // not asked. At -1 the placed count is asked for the same block, and without counts the -1
        // goes back as it is.
        return at >= 0 || counts == nullptr ? at : counts->startPlacedCountInBlock (graph.router.getBlockClock(), n);
    };
    // This runs ahead of the music so the count source can compare the previous block's clock with
    // the position about to be played.
    graph.router.countBeforeMusic = [this] (const BlockClock& previous, juce::int64 position) noexcept
    {
        if (counts != nullptr)
            counts->source().followTheSongsClock (previous, position);
    };

    // The metronome reads the transport's own flags through these pointers. When the completion
    // above clears countingInFlag, the metronome sees it with no further call.
    graph.metronome.playingFlag = &transport->followersAudibleFlag();
    graph.metronome.countingInFlag = &transport->countingInFlag();
    graph.metronome.diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { engineLog.diagSegunElHilo (e); };
    graph.metronome.logLine = [this] (const juce::String& t) { if (! engineLog.isAudioThread()) engineLog.sendDebugMessage (t); };
    graph.metronome.musicClock = [this] { return loopRegion->getNextReadPosition(); };

    transportJumps = std::make_unique<TransportJumps> (loopRegion.get(), &graph.metronome, [this] (const juce::String& t) { engineLog.sendDebugMessage (t); });
    // A loop set behind the play head jumps at once, or on the first block of play when standing:
    // the live-stretched tracks land ready on its start. While they play, the loop is published
    // once they hold it, from the message loop when that takes more than a few ms.
    transportJumps->beforeImmediateLoopJump = [this] (double start, double, std::function<void()> publish)
    {
        // The loop start is a song time; the mapping turns it into a sample of the source, the
        // unit in which the live tracks prepare a landing.
        const auto target = transportJumps->mapping().toSourceSample (start, graph.sessionSampleRate.load());
        // With no tempo part, or no landing to wait for, the loop is published right away.
        if (tempoKey == nullptr || ! tempoKey->readyLiveLoopLanding (target))
            return publish();
        // The first function is the test for readiness and the second does the landing. publish is
        // copied into it because the landing may come after this call has returned.
        transport->landWhenReadyFor ([this, target] { return tempoKey->liveLandingsReady (target); },
                                     [this, target, publish]
                                     {
                                         // The landing also comes when the wait runs out, so
                                         // readiness is asked again here. The answer only decides
                                         // whether a line is logged; the loop is published in both
                                         // cases.
                                         if (! tempoKey->liveLandingsReady (target))
                                             engineLog.sendDebugMessage ("[PRACTICA-VIVO] el destino del salto no quedo listo en 250 ms: las pistas en vivo lo siembran tras el salto");
                                         publish();
                                     });
    };
    loopRegion->onSeek = [this] (juce::int64 p, double f, LoopRegionSource::SeekKind k)
    {
        // The notice is taken on every seek, before the early return below, so one belonging to
        // this seek is not left for a later one.
        const bool justLanded = countJumps->takeLandingNotice();
        transportJumps->onSeek (p, f, k);
        if (k == LoopRegionSource::SeekKind::BoundaryJump)
        {
            countJumps->atBoundary (p);
            boundaryClickMute->atJump (p, f);
        }
        // songTimeOf needs a positive f. Without it the jump followers above have still been told,
        // but the guide and the count region are skipped.
        if (f <= 0)
            return;
        const double x = transportJumps->mapping().songTimeOf (p, f);
        // The second argument is false for a loop's wrap and true for every other kind of seek,
        // boundary jumps included.
        spokenGuide->source().alSaltarEnElAudio (x, k != LoopRegionSource::SeekKind::LoopWrap);
        // Back into the count region: a jump's count or a count over the music is marked for
        // what follows; with no count sounding the region's voice counts it again.
        auto& region = counts->region();
        if (corvantix::state::seekVuelveALaRegionDeCuenta (x, region.startSec.load(), region.endSec.load()))
        {
            // The cases are tried in order, so a sounding jump count comes before a count over the
            // music.
            if (graph.routerFlags.jumpCountSounding.load())
                countJumps->noteLandedInCountRegion();
            else if (graph.routerFlags.countOverMusic.load())
            {
                // A seek that is itself the landing of a jump's count is not a return to the
                // region and must not mark it as re-entered.
                if (! justLanded)
                    region.reEntered = true;
            }
            else
                counts->source().rewindRegionVoice();
        }
    };
    loopRegion->onPreJumpFade = [this] (double secondsLeft) { boundaryClickMute->preJumpFade (secondsLeft); };
    buildClickSections();
}

// Sets the tempo and metre everywhere they are kept. The order matters at the end: the mapping is
// built from tick.tempoRatio, so the ratio has to be computed first.
void AudioEngine::setSongTiming (double current, double original, int numerator, int denominator)
{
    currentBpm = current;
    originalBpm = original;
    graph.metronome.setOriginalBpm (original);
    graph.metronome.setBpm (current);
    spokenGuide->source().setSongTiming (original, numerator, denominator);
    spokenGuide->source().setBpm (current);
    // Each half of the metre falls back to 4 by itself, so 0/8 becomes 4/8 and 3/0 becomes 3/4.
    song->setTimeSignature (numerator > 0 ? numerator : 4, denominator > 0 ? denominator : 4);
    // A song of 100 played at 120 gives 1.2. If either tempo is not positive the ratio is 1.0,
    // which keeps the mapping usable.
    tick.tempoRatio = (currentBpm > 0 && originalBpm > 0) ? currentBpm / originalBpm : 1.0;
    transportJumps->setMapping (tick.tempoRatio, tick.stretchDelaySec, graph.sessionSampleRate.load());
}


// The windows get a plain pointer to the graph's metronome, so the graph must outlive them.
std::unique_ptr<ClickMuteWindows> AudioEngine::buildClickMuteWindows()
{
    return std::make_unique<ClickMuteWindows> (&graph.metronome, [this] (const juce::String& t) { engineLog.sendDebugMessage (t); });
}
