// The gain trace and the audio event log, each built as a member where the engine declares it.
#include "engine/AudioEngine.h"
#include "engine/song/Song.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/diagnostics/GainTrace.h"
#include "engine/devices/OutputDevices.h"

// Takes the song's track map by reference, so the song must be built first. Trace events are
// dropped while no event callback is set.
std::unique_ptr<GainTrace> AudioEngine::buildGainTrace()
{
    return std::make_unique<GainTrace> (GainTrace::Needs {
        deviceManager, graph.router, graph.clickStripGain, song->getTracks(), graph.deviceSampleRate, graph.sessionSampleRate,
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { if (eventCallback) emit (m); } });
}

// The null test lets the log be built before the output devices: until they exist, the output
// reads as not lost.
std::unique_ptr<AudioEventLog> AudioEngine::buildAudioLog()
{
    return std::make_unique<AudioEventLog> (AudioEventLog::Needs {
        deviceManager, graph.outputCallback, [this] { return outputDevices != nullptr && outputDevices->isOutputLost(); }, graph.masterTransport, graph.sessionSampleRate, graph.musicFader, graph.router,
        motorVivo, [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
}
