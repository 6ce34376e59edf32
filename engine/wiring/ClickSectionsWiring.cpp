// The click sections, the count jumps and the boundary mute built and wired into the click, the
// music, the count and the MIDI cues; built with the transport, before any audio runs.
#include "engine/AudioEngine.h"
#include "engine/automation/SongAutomation.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/song/Song.h"
#include "engine/devices/MidiDevices.h"
#include "engine/clicksections/BoundaryClickMute.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/transport/Transport.h"

// The order matters: the boundary mute comes first because the links take its pointer, and the
// click sections come before the count jumps, which take the runner's running flag. The loop
// region, jumps, transport, counts, mute windows and automation are dereferenced here and must
// exist already; the next plan, the song and the MIDI devices are reached only inside lambdas,
// when those are called.
void AudioEngine::buildClickSections()
{
    boundaryClickMute = std::make_unique<BoundaryClickMute> (BoundaryClickMute::Needs {
        *loopRegion, *graph.musicFader, *transportJumps, graph.sessionSampleRate, graph.router.samplesRendered });

    ClickSectionRunner::Links links;
    links.click = &graph.metronome;
    links.loopRegion = loopRegion.get();
    links.musicFader = graph.musicFader.get();
    links.routerClock = &graph.router.samplesRendered;
    links.musicRate = &graph.sessionSampleRate;
    links.musicBlock = graph.router.getResampleBlock();
    links.musicResampler = graph.masterResampler.get();
    links.exitKeepTails = &transportJumps->exitKeepTails;
    links.exitNoSnapBack = &transportJumps->exitNoSnapBack;
    links.transportPlaying = [this] { return graph.masterTransport.isPlaying(); };
    // Turns a song time into a sample position of the music, or -1 while the session rate is
    // unknown. A time that maps to 10 s on the transport gives 480000 at 48000 Hz.
    links.musicPlaceOf = [this] (double t)
    {
        const double s = graph.sessionSampleRate.load();
        return s > 0 ? transportJumps->mapping().toTransportSeconds (t) * s : -1.0;
    };
    links.musicLength = [this] { return loopRegion->getTotalLength(); };
    // The quiet seek leaves out the stretch snapshots and counts as not made by the user, so it
    // raises no music crossfade.
    links.seekTransport = [this] (double t) { transport->setPositionQuietly (t); };
    // A request for silence holds only while the transport is stopped: with the music playing, the
    // followers stay audible whatever is passed.
    links.setAudible = [this] (bool audible) { transport->followersAudibleFlag() = audible || graph.masterTransport.isPlaying(); };
    links.emit = [this] (const juce::var& m)
    {
        // The plan takes note of the event before it goes out, so whatever the event sets off
        // finds the plan up to date.
        nextPlan->noteClickSectionEvent (m);
        emit (m);
    };
    links.log = [this] (const juce::String& t) { engineLog.sendDebugMessage (t); };
    links.diag = [this] (const corvantix::diag::EventoDeDiag& e) { engineLog.diagSegunElHilo (e); };
    // Holds the bare pointer, not the owner: the boundary mute must outlive the click sections and
    // must not be replaced on its own.
    links.audioCompleted = [mute = boundaryClickMute.get()] { mute->sectionEnded(); };
    links.restoreCounter = &clickMuteWindows->restoreSeeds;
    links.boxRestoreCounter = &clickMuteWindows->boxRestoreSeeds;
    links.clearBoxAutomation = [this] (bool ran) { clickMuteWindows->limpiarEstadoDeAutomatizacionDeClick (ran); };
    // the set list's plan may end the song on this click section
    links.endedTheSong = [this] (const juce::String& id)
    {
        nextPlan->noteClickSectionEndedTheSong (id);
    };
    // One of these lambdas reads countJumps, which is built further down, so it must not be called
    // before this method ends.
    clickSections = std::make_unique<ClickSections> (std::move (links), ClickSections::Needs {
        *loopRegion, *transportJumps, graph.sessionSampleRate,
        [this]() -> MidiCueScheduler& { return midiDevices->getCues(); },
        [this] { return song->activeSongId; },
        [this] { return countJumps->soundingFlag().load(); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
    auto& runner = clickSections->runner();
    runner.setAutomation (&automation->getClickAutomation());
    // Installed before any audio runs; the click calls it at the end of every block.
    graph.metronome.blockHook = [&runner] (int n) { runner.advance (n); };

    // The hook above and the flag taken here both refer to the runner inside clickSections, so
    // replacing that object means wiring both again.
    countJumps = std::make_unique<CountJumps> (CountJumps::Needs {
        counts->source(), graph.countInHandoff, graph.routerFlags, *loopRegion, *graph.musicFader, *transportJumps, graph.sessionSampleRate,
        graph.deviceSampleRate, graph.router.getResampleBlock(), graph.masterResampler.get(),
        transportState, transport->countingInFlag(), counts->standaloneActiveFlag(), counts->overAudioActiveFlag(), runner.runningFlag(),
        [this] { return counts->hasCountVoices(); },
        [this] (const juce::String& name) { return counts->countVoiceKeyFor (name); },
        [this] (double bpm, int n, int d, int bars) { counts->prepareCountParameters (bpm, n, d, bars); },
        [this] (double target, const CountJumps::Tempo* countIn)
        {
            // Without a count-in tempo this is a plain start at the target; with one, the count is
            // forced and takes its tempo, metre, bars and section from the jump, not from the
            // song.
            corvantix::transport::PlayRequest r;
            r.startPosition = target;
            if (countIn != nullptr)
            {
                r.fromStart = true;
                r.forceCountIn = true;
                r.countInBpm = countIn->bpm;
                r.countInNumerator = countIn->numerator;
                r.countInDenominator = countIn->denominator;
                r.countInBars = countIn->bars;
                r.sectionKey = countIn->sectionKey;
            }
            transport->play (r);
        },
        [this] (const juce::var& m) { emit (m); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
}
