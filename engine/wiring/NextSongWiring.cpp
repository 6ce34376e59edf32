/*
 * Connects the parts that preload, plan and start the next song. The preload keeps a session, the
 * plan watches the transport and hands the change to the activation, and the activation quiets the
 * outgoing song, writes the session into the song and starts it through the transport. The parts
 * need one another in circles, so most links are lambdas that look the other part up when called;
 * those taken by reference fix the build order. The end hold is shared: the plan asks for it and
 * the activation checks whether it is in force.
 */
#include "engine/AudioEngine.h"
#include "engine/automation/SongAutomation.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/pads/Pads.h"
#include "engine/song/Song.h"
#include "engine/waveform/CurrentWaveform.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/nextsong/Overlap.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/BodyAndFillPhases.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/nextsong/Preload.h"
#include "engine/endhold/SongEndHold.h"

#include <cmath>

// The next song's parts, handed what they need of the engine.

std::function<void (const juce::var&)> AudioEngine::laterEmitter()
{
    // Posted from any thread; dropped once the engine is gone.
    return [weak = juce::WeakReference<AudioEngine> (this), vivo = motorVivo] (const juce::var& message)
    {
        juce::MessageManager::callAsync ([weak, vivo, message]
        {
            // Both tests run on the message thread at delivery, because the engine can go while
            // the message waits in the queue. The flag also drops messages while the object still
            // exists but is no longer marked alive.
            if (auto* self = weak.get(); self != nullptr && vivo->load())
                self->emit (message);
        });
    };
}

// The loader is dereferenced here, so the song must exist first. Its events have only the posted
// path, so they reach the page from the message thread whichever thread raises them.
void AudioEngine::buildBodyAndFill()
{
    bodyAndFill = std::make_unique<corvantix::nextsong::BodyAndFillPhases> (corvantix::nextsong::BodyAndFillPhases::Needs {
        *song->loaderHolder(), laterEmitter() });
}

// Gets two ways to send events: a direct one, which calls emit on the caller's thread, and a
// posted one for work on other threads. The fill estimate and the time to the next song are asked
// for at each call, so those two parts may be built later.
void AudioEngine::buildPreload()
{
    preload = std::make_unique<corvantix::nextsong::Preload> (corvantix::nextsong::Preload::Needs {
        *song->loaderHolder(), graph.deviceSampleRate,
        [this] { return bodyAndFill->rellenoEstimadoSec.load(); },
        [this] { return graph.masterTransport.isPlaying(); },
        [this] { return nextPlan->secondsToNextSong(); },
        [this] { return availableMemory.now(); },
        [this] { return availableMemory.isKnown(); },
        [this] { spokenGuide->voices().launchOnFirstSongLoad(); },
        [this] { return song->currentSongIdForStretch; },
        [this] (corvantix::nextsong::Preload::Session& session)
        {
            // Fills a session from the song now loaded. The tempo is originalBpm, not currentBpm,
            // so a tempo change made while playing is not stored as the song's own.
            session.songId = song->currentSongIdForStretch;
            session.sampleRate = graph.sessionSampleRate.load();
            session.bpm = originalBpm;
            session.tracksVar = song->songTracks;
            session.sectionsVar = song->songSections;
            session.beatmapVar = song->songBeatmap;
            session.midiCuesVar = song->songMidiCues;
            session.numBars = song->numBars;
            session.skipPeaks = song->peaksSkipped;
            // The metre goes as a pair, numerator first: 6/8 becomes [6, 8].
            juce::Array<juce::var> ts { song->metreNumerator, song->metreDenominator };
            session.tsVar = ts;
        },
        [this]() -> TrackMap& { return song->getTracks(); },
        [this] { return song->activeSongId; },
        [this] { song->reset(); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); },
        laterEmitter() });
}

// Everything here is a lambda, so the plan can be built before the parts it asks; they must all
// exist by the time it first runs.
void AudioEngine::buildNextPlan()
{
    nextPlan = std::make_unique<corvantix::nextsong::NextPlan> (corvantix::nextsong::NextPlan::Needs {
        [this] { return preload->getPreloadedSession(); },
        [this] { return graph.masterTransport.isPlaying(); },
        [this] { return song->activeSongId; },
        [this] { return transportJumps->isLoopActive(); },
        // A seek still landing moves the song on from elsewhere, as an armed jump does.
        [this] { return transportJumps->isBoundarySeekActive() || transport->isLandingPending(); },
        [this] { return counts->standaloneActiveFlag().load(); },
        [this] { return clickSections->runner().isActive(); },
        [this] { return overlap->getScheduledTransitionSongId().isNotEmpty() || overlap->isTransitionInProgress(); },
        [this] { transport->stop(); },
        [this] (double seconds, bool fromUser) { transport->setPosition (seconds, fromUser); },
        [this] { pads->fadeOutForAdvance(); },
        [this] (const juce::var& args) { activation->activatePreloadedFromArgs (args); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); },
        // Not while a seek lands: the song is about to play on from somewhere else.
        [this] (double endSec) { return ! transport->isLandingPending() && songEndHold->holdToItsEnd (endSec); },
        [this] { return songEndHold->isHeld(); },
        [this] (bool putBack) { songEndHold->giveUp (putBack); },
        [this] { return graph.router.samplesRendered.load(); },
        [this] { return graph.deviceSampleRate.load(); } });
}

void AudioEngine::buildSongEndHold()
{
    songEndHold = std::make_unique<corvantix::endhold::SongEndHold> (corvantix::endhold::SongEndHold::Needs {
        graph.router, graph.masterTransport, graph.sessionSampleRate, graph.deviceSampleRate,
        [this] { return tick.tempoRatio; },
        [this] { return tick.stretchDelaySec; },
        [this]
        {
            // A block of 0 means there is no device; an open device that reports 0 is raised to 1,
            // so the two cases stay apart.
            auto* output = deviceManager.getCurrentAudioDevice();
            return output != nullptr ? juce::jmax (1, output->getCurrentBufferSizeSamples()) : 0;
        },
        [this] { return graph.masterResampler != nullptr ? graph.masterResampler->getRatio() : 1.0; } });
}

// The preload and the body and fill phases are taken by reference, so both must be built before
// this and not be replaced while the activation lives.
void AudioEngine::buildActivation()
{
    using corvantix::nextsong::ActivationArgs;
    activation = std::make_unique<corvantix::nextsong::Activation> (corvantix::nextsong::Activation::Needs {
        *preload, *bodyAndFill, *song->loaderHolder(),
        [this]() -> CueAudioSource& { return spokenGuide->source(); },
        [this] { automation->markInputsStale(); },
        [this] (double songRate) { song->prepareRateAhead (songRate); },
        [this] (bool onlyToItsEnd)
        {
            // A linked advance at the song's end already holds it there, rendered ahead to its last sample.
            if (songEndHold->isHeld())
                return true;
            // Such a caller wants only the hold at the song's end, which was just found missing,
            // so no new hold is started in the middle of the song.
            if (onlyToItsEnd)
                return false;
            // Only music that sounds on a running device is held; a sounding count or an overlapping
            // change goes on live, as its own hand-off starts the song it leads into.
            if (! graph.masterTransport.isPlaying() || counts->countSoundingFlag().load() || counts->standaloneActiveFlag().load()
                || overlap->isTransitionInProgress())
                return false;
            auto* device = deviceManager.getCurrentAudioDevice();
            // Written as a negated comparison so that a NaN rate is refused along with 0 and
            // negative ones; the wait below divides by it.
            if (device == nullptr || ! device->isPlaying() || ! (device->getCurrentSampleRate() > 0))
                return false;
            // The blocks that fill the part rendered ahead, two more, and room for callbacks late
            // on a busy machine: the song plays on meanwhile.
            const int block = juce::jmax (1, device->getCurrentBufferSizeSamples());
            const int ahead = graph.router.getChangeAheadCapacity();
            // The cast keeps the fraction, so a part-filled last block counts as a whole one. With
            // 9600 ahead and a step of 1000, 9.6 rounds up to 10 and two more make 12 blocks; at
            // 480 samples and 48000 Hz those last 120 ms, and the wait becomes 320 ms.
            const double fillBlocks = std::ceil ((double) ahead / (double) MultiBusRouter::changeAheadStepFor (block)) + 2.0;
            const int waitMs = 200 + (int) std::ceil (1000.0 * fillBlocks * block / device->getCurrentSampleRate());
            return graph.router.holdSongForChange (ahead, waitMs);
        },
        [this] { graph.router.releaseSongAfterChange(); },
        [this] (bool fast)
        {
            // The outgoing song stops here; its click and guide go quiet with it, or the audio
            // thread would play the new song's beats from the old song's place until the new
            // song starts.
            transport->followersAudibleFlag() = false;
            song->releaseAudioOffThread = true;
            if (fast)
                song->resetFast();
            else
                song->reset();
        },
        [this] (const juce::String& songId) { song->activeSongId = songId; },
        [this]
        {
            // Cleared in the song and in the click alike, or one of them would go on with the old
            // song's metre changes.
            song->timeSignatureMap.clear();
            graph.metronome.setTimeSignatureMap ({});
        },
        [this] { return std::make_pair (song->metreNumerator, song->metreDenominator); },
        [this] (int numerator, int denominator) { return song->setTimeSignature (numerator, denominator); },
        [this] (const juce::var& beatMap, double bpm) { return song->entregarGolpesAlClickYALaGuia (beatMap, bpm); },
        [this] (const juce::var& sections, double bpm) { spokenGuide->setUpForSong (sections, bpm, song->metreNumerator, song->metreDenominator); },
        [this] (const corvantix::loading::PreloadedSession& session)
        {
            song->loadBpm = session.bpm;
            song->numBars = session.numBars;
            song->skipPeaks = session.skipPeaks;
            // A peak run reads this pad as it starts, so it must be set before the new song's
            // peaks are requested; a negative pad counts as none.
            waveform->setCurrentLeadPadSec (session.audioLeadPadSec > 0 ? session.audioLeadPadSec : 0.0);
            song->songTracks = session.tracksVar;
            song->songSections = session.sectionsVar;
            song->songBeatmap = session.beatmapVar;
            // A session without cues gives an empty array, not a void value, so readers find an
            // array either way.
            song->songMidiCues = session.midiCuesVar.isVoid() ? juce::var (juce::Array<juce::var>()) : session.midiCuesVar;
        },
        [this] (double bpm) { tempoKey->setCacheActivationBpm (bpm); },
        [this] (std::shared_ptr<corvantix::loading::TrackLoadResult> result, int ticket) { song->finalizeTrackLoad (std::move (result), ticket); },
        [this] { return currentBpm; },
        [this] { return (int) song->getTracks().size(); },
        [this]() -> corvantix::loading::MezcladorDePistas& { return song->getMixer(); },
        [this] (float db) { song->setClickVolumeDb (db); },
        [this] (bool muted, bool fromUser) { song->setMetronomeMute (muted, fromUser); },
        [this] (bool soloed) { song->setMetronomeSolo (soloed); },
        [this] (float db) { song->setGuideVolumeDb (db); },
        [this] (bool muted) { song->setCueMute (muted); },
        [this] (bool soloed) { song->setCueSolo (soloed); },
        [this] (float accent, float quarter, float eighth, float sixteenth) { song->setMetronomeLayerVolumes (accent, quarter, eighth, sixteenth); },
        [this] (const juce::String& sound) { graph.metronome.setClickSound (sound); },
        [this] (GainRamps ramps) { song->updateGains (ramps); },
        [this] { return counts->standaloneActiveFlag().load(); },
        [this] { return counts->standaloneActiveFlag().load() || counts->countSoundingFlag().load(); },
        [this] { return transport->countingInFlag().load(); },
        [this]() -> DeferredCueSetup& { return overlap->deferredCues(); },
        [this] (double seconds) { counts->source().musicLeadRequestSec = seconds; },
        [this] { clickMuteWindows->storeClickAutomationMuteWindow (-1.0, -1.0); },
        [this] (const juce::String& key, bool value, bool counting, const std::map<juce::String, bool>& asserted)
        { clickMuteWindows->notarEscrituraDeMuteSoloParaVentanas (key, value, true, counting, asserted); },
        [this] { return clickSections != nullptr && clickSections->runner().isActive(); },
        [this]() -> const std::map<std::string, bool>& { return automation->getClickAssertions(); },
        [this] (double start)
        {
            // Places music, click and guide directly, not through setPosition, so nothing waits
            // for tracks to be ready and no crossfade is raised. The pending seek is put to -1
            // before seekToTime, so that it cannot wipe out what that call stores. The followers
            // are left running but not audible.
            graph.masterTransport.setNextReadPosition (transport->sourceSampleOf (start));
            graph.metronome.pendingSeekTime = -1.0;
            graph.metronome.seekToTime (start, false, false);
            spokenGuide->source().requestReposition (start);
            transport->followersRunningFlag() = true;
            transport->followersAudibleFlag() = false;
        },
        [this] (const ActivationArgs& a)
        {
            // Starts with a forced count, whose tempo, metre and length come from the activation's
            // arguments.
            corvantix::transport::PlayRequest r;
            r.fromStart = true;
            r.forceCountIn = true;
            r.startPosition = a.countInStartPosition;
            r.sectionKey = a.countInSectionKey;
            r.countInBpm = a.countInBpm;
            r.countInNumerator = a.countInNumerator;
            r.countInDenominator = a.countInDenominator;
            r.countInBars = a.countInBars;
            transport->play (r);
        },
        [this] (double startPosition, bool wholeFromFirstSample)
        {
            // The start without a forced count: fields not set here keep the request's defaults.
            corvantix::transport::PlayRequest r;
            r.startPosition = startPosition;
            r.fullFromFirstSample = wholeFromFirstSample;
            transport->play (r);
        },
        [this] (double seconds, bool fromUser) { transport->setPosition (seconds, fromUser); },
        [this] (const CountRegionVoiceRequest& v) { counts->startCountRegionVoiceOverlay (v, -1.0); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); } });
}
