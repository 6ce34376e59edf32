#pragma once

#include "cloud/UploadWorker.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

/** One-off sends of a library file named by its path, outside the queue: each runs on a
    thread of its own, reports "SUBIDA_POR_RUTA_AVANCE" and once "SUBIDA_POR_RUTA_RESULTADO"
    (JSON only), and can be cancelled by its id. Only files inside the storage root (links
    resolved) are sent. Message thread, except the runs. */
class SubidasPorRuta
{
public:
    struct EstadoDeSubidaPorRuta
    {
        std::atomic<bool> cancelar { false }, terminado { false }, cuerpoEnviado { false };
        std::atomic<juce::int64> enviados { 0 }, total { 0 };
    };
    using Salida = std::function<void (const juce::var&)>;
    using Remitente = std::function<UploadWorker::EnvioAAudioUpload (UploadWorker::Progreso)>;

    /** salida: sends a JSON event to the page, called on the message thread only. */
    explicit SubidasPorRuta (Salida salida);
    /** Every run still listed is told to cancel; none is waited for, and what they post later is dropped. */
    ~SubidasPorRuta();

    /** Starts a run under the id (replacing an earlier one of the same id in the table). */
    void lanzar (const juce::String& id, const juce::File& file, const juce::String& etiqueta, Remitente remitente);
    void cancelar (const juce::String& id);
    size_t enCurso() const { return subidas.size(); }

    /** The refusal of a path, or empty when it may be sent: a regular file inside the storage root. */
    static juce::String rechazoDeLaRuta (const juce::File& file);

private:
    std::map<juce::String, std::shared_ptr<EstadoDeSubidaPorRuta>> subidas;
    std::shared_ptr<Salida> salida;
};
