// The spoken guide's own state: the voice library loader, recorded indications, and the song's
// sections and beats handed to it.
#include "engine/guide/SpokenGuide.h"
#include "platform/json/JsonWriter.h"

#include "platform/sonda/TareaMedida.h"

SpokenGuide::SpokenGuide (Needs n) : needs (std::move (n))
{
    cueVoices = std::make_unique<CueVoiceLibraryLoader> (cueGuide, needs.formats, needs.findAsset, needs.enginePresent);
    // The counts speak from the same library: they take copies when it is published.
    cueVoices->onPublished = [this] (const juce::String&, const juce::String&)
    {
        countVoicesRate = cueGuide.getDeviceRate();
        needs.giveCountVoices (cueGuide.copiarVocesParaLaCuenta());
    };
}

void SpokenGuide::setCueLanguage (const juce::String& language)
{
    cueVoices->setCueLanguage (language.isEmpty() ? juce::String ("es") : language);
}

void SpokenGuide::lanzarCargadorDeVoces()
{
    cueVoices->lanzarCargadorDeVoces();
}

void SpokenGuide::setGuideState (bool looping, bool repeating, const juce::String& queuedName, bool nothingFollows)
{
    cueGuide.setPlaybackState (looping, repeating, queuedName, nothingFollows);
}

void SpokenGuide::setUpForSong (const juce::var& sections, double bpm, int numerator, int denominator)
{
    cueGuide.setTimeSignatureMap ({});
    cueGuide.setSections (corvantix::json::jsonText (sections, true));
    cueGuide.setBpm (bpm);
    cueGuide.setSongTiming (bpm, numerator, denominator);
    cueGuide.setNextReadPosition (0);
    needs.debugLine ("AudioEngine: Dynamic Guide Setup. Loaded Cues: " + juce::String ((int) cueGuide.getCueSampleCount()));
}

void SpokenGuide::loadIndicationToRam (const juce::String& id, const juce::String& path, const juce::File& fallback)
{
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (file.existsAsFile())
    {
        cueGuide.loadIndicationFromFile (id, file, needs.formats, false);
        return;
    }
    if (fallback != juce::File() && fallback.existsAsFile())
    {
        juce::Logger::writeToLog ("Indication load: path not found, using id fallback " + fallback.getFullPathName());
        cueGuide.loadIndicationFromFile (id, fallback, needs.formats, false);
        return;
    }
    juce::Logger::writeToLog ("Indication load FAILED (file not found): " + path);
}

void SpokenGuide::unloadIndicationFromRam (const juce::String& id)
{
    cueGuide.unloadIndication (id);
}

void SpokenGuide::releerIndicacionesDelDisco()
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
    if (cueGuide.loadIndicationFromFile (id, file, needs.formats, true) == 3)
        indicacionesPorReleer.insert (indicacionesPorReleer.begin(), { id, file });   // sounding: after the others
}

void SpokenGuide::tick (double countRegionStartSec, double countRegionEndSec)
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
            needs.giveCountVoices (cueGuide.copiarVocesParaLaCuenta());
        }
}
