/*
 * Forwards the page's song, transport and mixer commands to the parts of the audio engine that
 * carry them out. Playing, seeking and pausing go to the transport, loops and sample-accurate
 * jumps to the transport jumps, and loading and mix levels to the song. Most methods are a single
 * call and keep no state here. The exceptions add a check before forwarding, a clamp, a unit
 * conversion or, for ordered tasks, a queue that the dispatcher later drains.
 */
#include "app/MainComponent.h"
#include "engine/export/MixExport.h"
#include "engine/song/Song.h"

#include "storage/StorageRoot.h"
#include "engine/transport/Transport.h"

using corvantix::loading::gananciaDesdeDb;

// Goes straight to the dispatcher and skips the transport's queue, so nothing here ties its order
// to tasks given to postInOrder.
void MainComponent::post (std::function<void()> task) { dispatcher.post (std::move (task)); }

void MainComponent::postInOrder (std::function<void()> task)
{
    // Queued now, so a command the page sends after this one waits behind it; run once the
    // dispatcher has returned, unless a seek being landed holds the line.
    auto& transport = audioEngine.getTransport();
    // Must come before the post below: the drain that is posted has to find this task already in
    // the queue. The task is wrapped by the dispatcher's guard because the transport, not the
    // dispatcher, will be the one running it.
    transport.queueInOrder (dispatcher.guarded (std::move (task)));
    dispatcher.post ([&transport] { transport.runWaitingCommands(); });
}

void MainComponent::loadSong (const juce::var& message)
{
    // A count into the song being replaced goes with it: the new song stands until it is played,
    // and the page is told it stands rather than that a count still runs over silence.
    if (audioEngine.getTransport().countingInFlag().load() && ! audioEngine.getMixExport().isBusy())
        audioEngine.getTransport().stop();
    // Reached in every case: the check above decides only whether a running count is stopped
    // first, never whether the load goes ahead.
    audioEngine.getSong().loadSession (message);
}
void MainComponent::play (const juce::var& message) { audioEngine.getTransport().play (corvantix::transport::PlayRequest::fromMessage (message)); }
// While a mix export renders, the transport belongs to it.
void MainComponent::stop()
{
    // The request is dropped with a log line, not kept for later, so a stop asked for during a
    // render has to be sent again once the export is done.
    if (audioEngine.getMixExport().isBusy())
        return audioEngine.getLog().sendDebugMessage ("[EXPORT_MIX] Detener ignorado: el render del export sigue en curso (EXP-10)");
    audioEngine.getTransport().stop();
}
void MainComponent::pause() { audioEngine.getTransport().pause(); }
void MainComponent::resume() { audioEngine.getTransport().resume(); }
// Clamps only the low end: -2.5 becomes 0.0 and 12.5 passes as it is. The song's length is not
// checked here.
void MainComponent::seek (double seconds) { audioEngine.getTransport().setPosition (juce::jmax (0.0, seconds), true); }
void MainComponent::setLoopRegion (double start, double end, bool active) { audioEngine.getTransportJumps().setLoopRegion (start, end, active); }
void MainComponent::setBoundarySeek (double trigger, double target, bool active) { audioEngine.getTransport().setBoundarySeek (trigger, target, active); }
// Served by the transport jumps, while setBoundarySeek goes to the transport itself. Setting or
// clearing one here sends nothing to the other.
void MainComponent::setBoundarySeekSampleAccurate (double trigger, double target, bool active)
{
    audioEngine.getTransportJumps().setBoundarySeekSampleAccurate (trigger, target, active);
}

void MainComponent::musicFade (bool fadeOut, float seconds, bool deLaPersona) { audioEngine.getSong().setMusicFade (fadeOut, seconds, deLaPersona); }
void MainComponent::cancelLoad() { audioEngine.getSong().cancelLoad(); }
juce::var MainComponent::buildTransportSnapshot() { return audioEngine.getSong().buildTransportSnapshot(); }

void MainComponent::setTrackVolume (const juce::String& id, float db) { audioEngine.getSong().setTrackVolume (id, db); }
void MainComponent::setTrackMute (const juce::String& id, bool muted) { audioEngine.getSong().setTrackMute (id, muted); }
void MainComponent::setTrackSolo (const juce::String& id, bool soloed) { audioEngine.getSong().setTrackSolo (id, soloed); }
void MainComponent::setTrackFilters (const juce::String& id, float hp, float lp) { audioEngine.getSong().setTrackFilters (id, hp, lp); }
void MainComponent::setTrackReverb (const juce::String& id, float mix, float space) { audioEngine.getSong().setTrackReverb (id, mix, space); }
void MainComponent::setNivelacionDeCancion (const juce::String& songId, float db) { audioEngine.getSong().setNivelacionDeCancion (songId, db); }
void MainComponent::setMasterVolume (float db) { audioEngine.getSong().setMasterVolumeDb (db); }
// The only level in this group converted before it is handed on: the song's bus setter takes a
// linear gain, while the track, master and guide setters take decibels. Unconverted, 0 dB would
// arrive as a gain of 0, which is silence instead of unchanged level.
void MainComponent::setBusVolume (const juce::String& groupId, float db) { audioEngine.getSong().setBusGainLinear (groupId, gananciaDesdeDb (db)); }
void MainComponent::setMetronomeMute (bool muted) { audioEngine.getSong().setMetronomeMute (muted, true); }
void MainComponent::setMetronomeSolo (bool soloed) { audioEngine.getSong().setMetronomeSolo (soloed); }
void MainComponent::setGuideVolume (float db) { audioEngine.getSong().setGuideVolumeDb (db); }
// The guide of the page's commands is the cue in the song's mute and solo calls, though its volume
// setter keeps the guide name.
void MainComponent::setGuideMute (bool muted) { audioEngine.getSong().setCueMute (muted); }
void MainComponent::setGuideSolo (bool soloed) { audioEngine.getSong().setCueSolo (soloed); }
void MainComponent::batchMixState (const juce::var& message) { audioEngine.getSong().batchMixState (message); }

void MainComponent::setSectionAnnounceFullBar (bool enabled) { audioEngine.getSong().setSectionAnnounceFullBar (enabled); }
void MainComponent::armGainTrace (double seconds) { audioEngine.getGainTrace().arm (seconds); }
void MainComponent::dumpGainTrace() { audioEngine.getGainTrace().dump (corvantix::storage::getRoot().getChildFile ("logs")); }
