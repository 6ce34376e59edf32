// The spoken guide wired into the engine's graph: its views of the transport, the click
// sections, the counts' flag, the mixer's strip level and the router's "cueTap".
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

void AudioEngine::buildGuide()
{
    spokenGuide->source().logSink = [this] (const juce::String& t) { if (! engineLog.isAudioThread()) engineLog.sendDebugMessage (t); };
    spokenGuide->source().diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { engineLog.diagSegunElHilo (e); };
    spokenGuide->source().audioActiveView = &transport->followersAudibleFlag();
    spokenGuide->source().countingInView = &transport->countingInFlag();
    spokenGuide->source().offlineRenderView = &graph.router.offlineRender;
    spokenGuide->source().countRegionActiveView = &counts->overAudioActiveFlag();
    // A running click section speaks its own warnings and indications; the guide's announcements wait.
    spokenGuide->source().clickSectionRunningView = &clickSections->runner().runningFlag();
    clickSections->runner().setGuide (&spokenGuide->forClickSections());
    counts->source().announceValidFlag = &spokenGuide->source().regionAnnouncementValidFlag();
    song->getMixer().guideStripGain = &spokenGuide->stripGain();
    graph.router.registerDirectSource ("cueTap", &spokenGuide->tap());
    graph.router.setSplitMonitorRole ("cueTap", true);
}

std::unique_ptr<SpokenGuide> AudioEngine::buildSpokenGuide()
{
    // Built as a member after the lifetime token, which its voice loader takes.
    return std::make_unique<SpokenGuide> (SpokenGuide::Needs {
        formatManager,
        [this] (const juce::String& name, juce::File& base) { return assets.findAssetDir (name, base); },
        motorVivo,
        [this] (const juce::String& line) { engineLog.sendDebugMessage (line); },
        [this] (CountVoiceTable voices)
        {
            counts->setCountVoices (std::move (voices));
            if (countJumps != nullptr)
                countJumps->countVoicesArrived();
        } });
}
