// The engine's side of the spoken guide: wiring it into the graph, the voice library loader,
// recorded indications, and the song's sections and beats handed to it.
#include "engine/AudioEngine.h"

void AudioEngine::buildGuide()
{
    cueGuide.logSink = [this] (const juce::String& t) { if (! isAudioThread()) sendDebugMessage (t); };
    cueGuide.diagSink = [this] (const corvantix::diag::EventoDeDiag& e) { diagSegunElHilo (e); };
    cueGuide.audioActiveView = &followersAudible;
    cueGuide.countingInView = &countingIn;
    cueGuide.offlineRenderView = &router.offlineRender;
    cueGuide.countRegionActiveView = &countOverAudioActive;
    // A running click section speaks its own warnings and indications; the guide's announcements wait.
    cueGuide.clickSectionRunningView = &clickSections->runningFlag();
    clickSections->setGuide (&clickSectionGuide);
    countInSource.announceValidFlag = &cueGuide.regionAnnouncementValidFlag();
    mezclador.guideStripGain = &cueStripGain;
    router.registerDirectSource ("cueTap", &cueTap);
    router.setSplitMonitorRole ("cueTap", true);

    cueVoices = std::make_unique<CueVoiceLibraryLoader> (
        cueGuide, formatManager, [this] (const juce::String& name, juce::File& base) { return findAssetDir (name, base); }, motorVivo);
    // The counts speak from the same library: they take copies when it is published.
    cueVoices->onPublished = [this] (const juce::String&, const juce::String&)
    {
        countVoicesRate = cueGuide.getDeviceRate();
        setCountVoices (cueGuide.copiarVocesParaLaCuenta());
    };
}

void AudioEngine::setCueLanguage (const juce::String& language)
{
    cueVoices->setCueLanguage (language.isEmpty() ? juce::String ("es") : language);
}

void AudioEngine::lanzarCargadorDeVoces()
{
    cueVoices->lanzarCargadorDeVoces();
}

void AudioEngine::setGuideState (bool looping, bool repeating, const juce::String& queuedName, bool nothingFollows)
{
    cueGuide.setPlaybackState (looping, repeating, queuedName, nothingFollows);
}

void AudioEngine::setUpGuideForSong (const juce::var& sections, double bpm)
{
    cueGuide.setTimeSignatureMap ({});
    cueGuide.setSections (juce::JSON::toString (sections, false, 15));
    cueGuide.setBpm (bpm);
    cueGuide.setSongTiming (bpm, metreNumerator, metreDenominator);
    cueGuide.setNextReadPosition (0);
    sendDebugMessage ("AudioEngine: Dynamic Guide Setup. Loaded Cues: " + juce::String ((int) cueGuide.getCueSampleCount()));
}

void AudioEngine::loadIndicationToRam (const juce::String& id, const juce::String& path, const juce::File& fallback)
{
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (file.existsAsFile())
    {
        cueGuide.loadIndicationFromFile (id, file, formatManager, false);
        return;
    }
    if (fallback != juce::File() && fallback.existsAsFile())
    {
        juce::Logger::writeToLog ("Indication load: path not found, using id fallback " + fallback.getFullPathName());
        cueGuide.loadIndicationFromFile (id, fallback, formatManager, false);
        return;
    }
    juce::Logger::writeToLog ("Indication load FAILED (file not found): " + path);
}

void AudioEngine::unloadIndicationFromRam (const juce::String& id)
{
    cueGuide.unloadIndication (id);
}

void AudioEngine::releerIndicacionesDelDisco()
{
    if (cueGuide.needsReread.exchange (false))
    {
        indicacionesPorReleer = cueGuide.archivosDeIndicacionesCargadas();
        if (indicacionesPorReleer.empty())
            return;
    }
    else if (indicacionesPorReleer.empty())
    {
        return;
    }
    // one file a tick, read from its own rate so the quality lost to a resample comes back
    corvantix::sonda::TareaMedida task ("indicaciones", "releer del disco");
    const auto [id, file] = indicacionesPorReleer.back();
    indicacionesPorReleer.pop_back();
    if (cueGuide.loadIndicationFromFile (id, file, formatManager, true) == 3)
        indicacionesPorReleer.insert (indicacionesPorReleer.begin(), { id, file });   // sounding: after the others
}

void AudioEngine::tickGuide()
{
    cueGuide.countRegionStart.store (countRegionStartSec);
    cueGuide.countRegionEnd.store (countRegionEndSec);
    cueGuide.soltarBuffersRetirados();
    releerIndicacionesDelDisco();
    // A device at another rate resampled the guide's voices: the counts take the new copies.
    if (countVoicesRate > 0)
        if (const double rate = cueGuide.getDeviceRate(); rate > 0 && rate != countVoicesRate)
        {
            countVoicesRate = rate;
            setCountVoices (cueGuide.copiarVocesParaLaCuenta());
        }
}
