// The song automation's wiring. Built as a member right after the song and its playback report:
// the graph, the click's mute windows, the guide and the click sections come later, so it takes
// references it keeps for later and asks for the rest when used.
#include "engine/AudioEngine.h"
#include "engine/export/MixExport.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/PlaybackReport.h"
#include "engine/song/Song.h"
#include "engine/automation/SongAutomation.h"
#include "engine/clicksections/ClickSections.h"

std::unique_ptr<SongAutomation> AudioEngine::buildAutomation()
{
    return std::make_unique<SongAutomation> (SongAutomation::Needs {
        song->getMixer(), song->getTracks(), graph.router, *song, graph.masterTransport, graph.metronome, graph.clickStripGain,
        [this]() -> SmoothedGainAudioSource& { return spokenGuide->stripGain(); },
        [this]() -> ClickMuteWindows& { return *clickMuteWindows; },
        [this] { return clickSections != nullptr && clickSections->runner().isActive(); }, graph.sessionSampleRate, currentBpm, originalBpm, tick.stretchDelaySec,
        playbackReporter->audioPosition, currentSongMapIndex,
        [this] (corvantix::loading::GainRamps r) { song->updateGains (r); },
        [this] { return mixExport->isBusy(); },
        [this] { return eventCallback != nullptr; },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); } });
}
