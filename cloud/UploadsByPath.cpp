/*
 * Runs each upload on a detached thread of its own and posts its progress and result to the
 * message thread. The thread shares a state object with the map of uploads, and cancelling sets a
 * flag there that the sender meets at its next progress call. Threads may outlive the owner, so
 * they hold its sink weakly and late events are dropped. The map has no lock, so launching,
 * cancelling and destruction must happen on one thread.
 */
#include "cloud/UploadsByPath.h"

#include "storage/LibraryPaths.h"
#include "storage/StorageRoot.h"
#include "platform/linux/DetachedThread.h"

#include <juce_events/juce_events.h>

#include <thread>

namespace
{
void log (const juce::String& text) { juce::Logger::writeToLog ("[SUBIDA-POR-RUTA] " + text); }

/** Posts the event to the message thread; dropped when the owner has gone meanwhile. */
void publicar (const std::weak_ptr<SubidasPorRuta::Salida>& salida, juce::var message)
{
    juce::MessageManager::callAsync ([salida, message]
    {
        if (auto s = salida.lock())
            (*s) (message);
    });
}

juce::var avance (const juce::String& id, juce::int64 sent, juce::int64 total, bool esperando)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "SUBIDA_POR_RUTA_AVANCE");
    o->setProperty ("id", id);
    o->setProperty ("enviados", sent);
    o->setProperty ("total", total);
    o->setProperty ("esperando", esperando);
    return juce::var (o);
}
} // namespace

SubidasPorRuta::SubidasPorRuta (Salida s) : salida (std::make_shared<Salida> (std::move (s))) {}

SubidasPorRuta::~SubidasPorRuta()
{
    // Asks the running uploads to stop but does not wait for them; releasing the sink afterwards
    // silences whatever they still post.
    for (auto& [id, state] : subidas)
        state->cancelar.exchange (true);
    salida.reset();
}

// Returns an empty string when the path is accepted. The library root itself is refused, as is an
// empty path.
juce::String SubidasPorRuta::rechazoDeLaRuta (const juce::File& file)
{
    const auto root = corvantix::storage::getRoot();
    if (file == juce::File() || file == root || ! corvantix::storage::quedaDentroDeLaRaiz (file, root))
        return "ruta_fuera_de_la_biblioteca";
    return {};
}

void SubidasPorRuta::cancelar (const juce::String& id)
{
    if (const auto it = subidas.find (id); it != subidas.end())
        it->second->cancelar.exchange (true);
}

void SubidasPorRuta::lanzar (const juce::String& id, const juce::File& file, const juce::String& etiqueta, Remitente remitente)
{
    // Finished uploads are removed here, at the next launch, since their own threads never touch
    // the map. Erasing an entry drops only the map's share of the state.
    for (auto it = subidas.begin(); it != subidas.end();)
        it = it->second->terminado ? subidas.erase (it) : std::next (it);
    auto state = std::make_shared<EstadoDeSubidaPorRuta>();
    subidas[id] = state;
    std::weak_ptr<Salida> out = salida;

    corvantix::threads::launchDetached ([id, file, etiqueta, remitente = std::move (remitente), state, out]
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        log (id + " empieza: " + juce::String (file.getSize()) + juce::String::fromUTF8 (" bytes \xe2\x86\x92 ") + etiqueta);

        std::thread watcher ([id, state, out]
        {
            while (! state->terminado)
            {
                // About five seconds in steps of 100 ms, so that the join at the end waits for one
                // short step at most and not the full interval.
                for (int step = 0; step < 50 && ! state->terminado; ++step)
                    std::this_thread::sleep_for (std::chrono::milliseconds (100));
                // Once the body has gone out and only the answer is awaited, this repeats the last
                // counts to show that the upload is still alive.
                if (! state->terminado && state->cuerpoEnviado && ! state->cancelar)
                    publicar (out, avance (id, state->enviados, state->total, true));
            }
        });

        double lastPost = 0;
        const auto result = remitente ([&] (juce::int64 sent, juce::int64 total)
        {
            if (state->cancelar)
                return false;
            // The counts are stored before cuerpoEnviado is raised, because the watcher reads them
            // as soon as it sees that flag.
            state->enviados = sent;
            state->total = total;
            if (total > 0 && sent >= total)
                state->cuerpoEnviado = true;
            const auto t = juce::Time::getMillisecondCounterHiRes();
            // The first and the final call are posted at once, the others at least 250 ms apart:
            // of calls at 0, 100 and 260 ms, the middle one is skipped.
            if (sent >= total || lastPost == 0 || t - lastPost >= 250)
            {
                publicar (out, avance (id, sent, total, false));
                lastPost = t;
            }
            return true;
        });

        const bool cancelled = state->cancelar;
        // Has to come before the join, as the watcher loops until it sees this flag.
        state->terminado = true;
        watcher.join();
        auto line = id + (cancelled ? " cancelada" : (result.ok ? " ok" : juce::String::fromUTF8 (" fall\xc3\xb3"))) + " en "
                    + juce::String ((juce::int64) (juce::Time::getMillisecondCounterHiRes() - start)) + " ms";
        if (! cancelled && ! result.ok)
            line += " (HTTP " + juce::String (result.httpStatus) + ": " + result.detalle.substring (0, 160) + ")";
        log (line);
        // A cancelled upload posts no result event, even if the sender had finished by then.
        if (cancelled)
            return;
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "SUBIDA_POR_RUTA_RESULTADO");
        o->setProperty ("id", id);
        o->setProperty ("ok", result.ok);
        o->setProperty ("httpStatus", result.httpStatus);
        o->setProperty ("sizeBytes", result.sizeBytes);
        o->setProperty ("detalle", result.detalle);
        publicar (out, juce::var (o));
    });
}
