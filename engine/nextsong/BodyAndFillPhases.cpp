#include "engine/AudioEngine.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"
#include "engine/stretch/StreamingPlanners.h"

// The engine's share of the body and fill phases: starting them, the fill estimate they refine,
// and the front end's notice that every body is in memory.

void AudioEngine::startFillOnly (std::vector<corvantix::loading::FillJob> fills, std::vector<corvantix::loading::CuerpoJob> bodies,
                                 const juce::String& songId, double audioLeadPadSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    songLoader->rellenoEstimadoSec = rellenoEstimadoSec;
    songLoader->startFillOnly (std::move (fills), std::move (bodies), songId, audioLeadPadSec);
}

void AudioEngine::registrarRellenoDeCabecita (double measuredSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double next = corvantix::streaming::actualizarRellenoEstimado (rellenoEstimadoSec, measuredSec);
    if (next == rellenoEstimadoSec)
        return;
    rellenoEstimadoSec = next;
    songLoader->rellenoEstimadoSec = next;
    const auto file = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("relleno-cabecita");
    if (! corvantix::files::writeReplacing (file, juce::String (next, 4) + "\r\n"))
        juce::Logger::writeToLog ("AudioEngine: no se pudo guardar " + file.getFullPathName());
}

void AudioEngine::emitirCuerpoListo (const juce::String& songId, int trackCount, int requested, double wallMs)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("action", "SESSION_BODY_READY");
    o->setProperty ("songId", songId);
    o->setProperty ("tracks", trackCount);
    o->setProperty ("requested", requested);
    o->setProperty ("wallMs", wallMs);
    const juce::var message (o.get());
    juce::WeakReference<AudioEngine> weak (this);
    juce::MessageManager::callAsync ([weak, vivo = motorVivo, message]
    {
        if (! vivo->load())
            return;
        if (auto* self = weak.get(); self != nullptr && self->eventCallback)
            self->emit (message);
    });
}
