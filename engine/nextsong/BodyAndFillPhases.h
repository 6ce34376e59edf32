#pragma once

#include "engine/loading/SongLoader.h"

#include <atomic>
#include <functional>
#include <vector>

namespace corvantix::nextsong
{
/** The body and fill phases of a song started from the preload: the loader is handed the song's
    remaining work (bodies of streamed tracks into memory, then the frames after the head of
    head-only tracks) with the fill estimate, which measured phases refine and persist in
    "relleno-cabecita" of the app data folder; "SESSION_BODY_READY" tells the front end every
    body is in memory. Needs the song loader and a deferred event sink. Message thread, except
    where marked. */
class BodyAndFillPhases
{
public:
    struct Needs
    {
        corvantix::loading::SongLoader& loader;
        /** Any thread: emits on the message thread later; dropped once the engine is gone. */
        std::function<void (const juce::var&)> emitLater;
    };
    explicit BodyAndFillPhases (Needs);

    /** Starts the phases. The jobs' tracks must be installed; a new load or reset stops the
        phases before they free them. */
    void startFillOnly (std::vector<corvantix::loading::FillJob> fills, std::vector<corvantix::loading::CuerpoJob> bodies,
                        const juce::String& songId, double audioLeadPadSec);
    /** Refines the estimate with a measured phase and, when it changed, persists it. */
    void registrarRellenoDeCabecita (double measuredSec);
    /** Any thread: posts "SESSION_BODY_READY". */
    void emitirCuerpoListo (const juce::String& songId, int tracks, int requested, double wallMs);

    /** Seconds the fill of a head-only song takes after activation: read once from its file by
        the start-up's background loader, then refined on the message thread. */
    std::atomic<double> rellenoEstimadoSec { 2.0 };

private:
    Needs needs;
};
} // namespace corvantix::nextsong
