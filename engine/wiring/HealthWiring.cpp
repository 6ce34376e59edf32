// The engine's health: it reads the graph, the song's tracks and loader and the pads, so it is
// built last of the parts and goes first.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/health/EngineHealth.h"

std::unique_ptr<EngineHealth> AudioEngine::buildHealth()
{
    return std::make_unique<EngineHealth> (EngineHealth::Needs {
        deviceManager, graph.router, graph.masterTransport, graph.metronome, spokenGuide->source(), song->getTracks(), song->loaderHolder(), pads, loopRegion,
        graph.deviceSampleRate, backgroundLoader.reSiembraEstimada, [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
}
