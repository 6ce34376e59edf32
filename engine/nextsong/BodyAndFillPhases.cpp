/*
 * Passes a song's remaining jobs to the loader, blends measured fill times into the estimate, and
 * builds the event for loaded bodies. The estimate lives both here and in the loader, so a
 * refinement writes both copies before it goes to disk.
 */
#include "engine/nextsong/BodyAndFillPhases.h"

#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"
#include "engine/stretch/StreamingPlanners.h"

namespace corvantix::nextsong
{
BodyAndFillPhases::BodyAndFillPhases (Needs n) : needs (std::move (n)) {}

void BodyAndFillPhases::startFillOnly (std::vector<corvantix::loading::FillJob> fills, std::vector<corvantix::loading::CuerpoJob> bodies,
                                       const juce::String& songId, double audioLeadPadSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    needs.loader.rellenoEstimadoSec = rellenoEstimadoSec;
    needs.loader.startFillOnly (std::move (fills), std::move (bodies), songId, audioLeadPadSec);
}

void BodyAndFillPhases::registrarRellenoDeCabecita (double measuredSec)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const double next = corvantix::streaming::actualizarRellenoEstimado (rellenoEstimadoSec, measuredSec);
    // An unchanged estimate ends here, which spares the loader and the file a needless write.
    if (next == rellenoEstimadoSec)
        return;
    rellenoEstimadoSec = next;
    needs.loader.rellenoEstimadoSec = next;
    const auto file = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("relleno-cabecita");
    // Stored with four decimals, so 2.0 becomes "2.0000"; a failed write is only logged, and the
    // new estimate still holds in memory.
    if (! corvantix::files::writeReplacing (file, juce::String (next, 4) + "\r\n"))
        juce::Logger::writeToLog ("AudioEngine: no se pudo guardar " + file.getFullPathName());
}

void BodyAndFillPhases::emitirCuerpoListo (const juce::String& songId, int trackCount, int requested, double wallMs)
{
    juce::DynamicObject::Ptr o = new juce::DynamicObject();
    o->setProperty ("action", "SESSION_BODY_READY");
    o->setProperty ("songId", songId);
    o->setProperty ("tracks", trackCount);
    o->setProperty ("requested", requested);
    o->setProperty ("wallMs", wallMs);
    // The var keeps its own reference to the object, so the event doesn't depend on the local
    // pointer.
    needs.emitLater (juce::var (o.get()));
}
} // namespace corvantix::nextsong
