// What the engine tells of what it holds: the state dump and the metrics' memory and bus
// figures. Message thread.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/pads/Pads.h"
#include "engine/song/Song.h"
#include "engine/import/Imports.h"
#include "engine/nextsong/Overlap.h"
#include "engine/nextsong/Preload.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Transport.h"
#include "engine/waveform/CurrentWaveform.h"

#include "engine/health/EngineMemory.h"

// Returns a var object, not text. Values are read one after another with no lock around the whole,
// so the dump is a sequence of readings and not one instant.
juce::var AudioEngine::dumpStateAsJson() const
{
    // Reference counted: the var returned at the end takes it over, so nothing here deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("deviceSampleRate", graph.deviceSampleRate.load());
    o->setProperty ("sessionSampleRate", graph.sessionSampleRate.load());
    // With no device open these six keys are absent, not zero, so a reader has to allow for their
    // absence.
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        o->setProperty ("currentBufferSize", device->getCurrentBufferSizeSamples());
        o->setProperty ("currentBitDepth", device->getCurrentBitDepth());
        o->setProperty ("inputLatencySamples", device->getInputLatencyInSamples());
        o->setProperty ("outputLatencySamples", device->getOutputLatencyInSamples());
        o->setProperty ("deviceName", device->getName());
        o->setProperty ("deviceTypeName", device->getTypeName());
    }
    // Asked outside the block above because a device type can be selected while no device is open.
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        o->setProperty ("driverName", type->getTypeName());
    o->setProperty ("activeSongId", song->activeSongId);
    // The active song wins; the stretch id only fills in while no song is active. With active ""
    // and stretch "A" this gives "A"; with active "B" it gives "B" whatever the stretch id.
    o->setProperty ("currentLoadingSongId", song->activeSongId.isEmpty() ? song->currentSongIdForStretch : song->activeSongId);
    o->setProperty ("currentSongIdForStretch", song->currentSongIdForStretch);
    o->setProperty ("originalBpm", originalBpm);
    o->setProperty ("currentBpm", currentBpm);
    o->setProperty ("currentSemitones", (double) tempoKey->getTargetSemitones());
    o->setProperty ("numTracksLoaded", (int) song->getTracks().size());
    // Before buildPads has run there is no object to ask, and the pad keys are left out.
    if (pads != nullptr)
    {
        o->setProperty ("hasPad1", pads->hasPad (1));
        o->setProperty ("hasPad2", pads->hasPad (2));
        o->setProperty ("continuePadActive", pads->continuePadActive (1));
        o->setProperty ("continuePad2Active", pads->continuePadActive (2));
        o->setProperty ("padCacheSize", pads->padCacheSize());
    }
    o->setProperty ("loopRegionActive", transportJumps->isLoopActive());
    o->setProperty ("loopRegionStart", transportJumps->getLoopStartSeconds());
    o->setProperty ("loopRegionEnd", transportJumps->getLoopEndSeconds());
    o->setProperty ("loopSeekPending", transport->isLoopSeekQueued());
    o->setProperty ("boundarySeekActive", transport->getBoundarySeek().isArmed());
    // Trigger and target are written whether or not the seek is armed, so read them together with
    // boundarySeekActive.
    o->setProperty ("boundarySeekTriggerTime", transport->getBoundarySeek().triggerSeconds());
    o->setProperty ("boundarySeekTargetPos", transport->getBoundarySeek().targetSeconds());
    o->setProperty ("groupBusCount", (int) graph.groupBuses.size());
    juce::Array<juce::var> ids;
    for (const auto& [id, bus] : graph.groupBuses)
        ids.add (id);
    o->setProperty ("groupBusIds", ids);
    // This key and the next are constants; no thread is queried for them.
    o->setProperty ("readAheadThreadRunning", false);
    o->setProperty ("padReadAheadThreadRunning", false);
    {
        auto* transcoder = imports->getTranscoder();
        // A missing transcoder reports false and keeps its key, unlike the pad block, which drops
        // its keys. The loader and peak generator below follow the same rule.
        o->setProperty ("transcoderRunning", transcoder != nullptr && transcoder->isThreadRunning());
    }
    o->setProperty ("trackLoaderRunning", song->loaderHolder() != nullptr && song->loaderHolder()->isLoading());
    o->setProperty ("peakGeneratorRunning", waveform != nullptr && waveform->isPeakGeneratorRunning());
    o->setProperty ("preloaderRunning", preload->isPreloading());
    o->setProperty ("hasPreloadedSession", preload->parkedSession() != nullptr);
    // The machine's installed memory; what the engine itself holds comes from memoryBreakdown.
    o->setProperty ("totalMemoryMb", (double) juce::SystemStats::getMemorySizeInMegabytes());
    o->setProperty ("numCpus", juce::SystemStats::getNumCpus());
    o->setProperty ("cpuVendor", juce::SystemStats::getCpuVendor());
    o->setProperty ("cpuModel", juce::SystemStats::getCpuModel());
    o->setProperty ("cpuSpeedMhz", juce::SystemStats::getCpuSpeedInMegahertz());
    o->setProperty ("osName", juce::SystemStats::getOperatingSystemName());
    return juce::var (o);
}

MemoryBreakdown AudioEngine::memoryBreakdown() const
{
    // Tracks, pads and the parked session are counted by the helper through borrowed pointers; the
    // last is null when no session is parked.
    auto m = corvantix::health::memoriaRetenida (song->getTracks(), pads.get(), preload->parkedSession().get());
    // Without a transcoder the field keeps the value the helper gave it.
    if (auto* transcoder = imports->getTranscoder())
        m.transcoder = transcoder->heldBytes();
    // Cue and overlay are assigned, not added, so they replace whatever the helper left in those
    // two fields.
    m.cue = spokenGuide->source().getAuxAudioBytes();
    m.overlay = overlap->bytesHeld();
    return m;
}

std::vector<std::pair<juce::String, float>> AudioEngine::bpmRatiosByBus() const
{
    return corvantix::health::ratiosDeLosBuses (graph.groupBuses);
}
