// The spoken guide wired into the engine's graph: its views of the transport, the click
// sections, the counts' flag, the mixer's strip level and the router's "cueTap".
#include "engine/AudioEngine.h"

void AudioEngine::buildGuide()
{
    cueGuide.logSink = [this] (const juce::String& t) { if (! isAudioThread()) sendDebugMessage (t); };
    cueGuide.diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { diagSegunElHilo (e); };
    cueGuide.audioActiveView = &transport->followersAudibleFlag();
    cueGuide.countingInView = &transport->countingInFlag();
    cueGuide.offlineRenderView = &router.offlineRender;
    cueGuide.countRegionActiveView = &counts->overAudioActiveFlag();
    // A running click section speaks its own warnings and indications; the guide's announcements wait.
    cueGuide.clickSectionRunningView = &clickSections->runner().runningFlag();
    clickSections->runner().setGuide (&spokenGuide.forClickSections());
    counts->source().announceValidFlag = &cueGuide.regionAnnouncementValidFlag();
    mezclador.guideStripGain = &cueStripGain;
    router.registerDirectSource ("cueTap", &spokenGuide.tap());
    router.setSplitMonitorRole ("cueTap", true);
}
