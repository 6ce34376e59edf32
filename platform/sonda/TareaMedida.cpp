/*
 * Times nested message-thread tasks as a chain of scoped objects: each one links to the task it
 * interrupted and restores it when destroyed. Durations pass up to the parent, and only an
 * outermost task adds to the count and total.
 */
#include "platform/sonda/TareaMedida.h"

#include <juce_events/juce_events.h>

namespace corvantix::sonda
{
namespace
{
TareaMedida* enCurso = nullptr;

bool enElHiloDeMensajes()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

TareasDelHiloDeMensajes& tareasAnotadas()
{
    static TareasDelHiloDeMensajes tally;
    return tally;
}

TareasDelHiloDeMensajes tomarTareas()
{
    auto taken = tareasAnotadas();
    tareasAnotadas() = {};
    return taken;
}

TareaMedida::TareaMedida (const char* t, juce::String e)
    : enMensajes (enElHiloDeMensajes()), tipo (t), etiqueta (std::move (e))
{
    if (! enMensajes)
        return;
    anterior = enCurso;
    enCurso = this;
    inicioMs = juce::Time::getMillisecondCounterHiRes();
}

TareaMedida::~TareaMedida()
{
    if (! enMensajes)
        return;
    const auto duracion = juce::Time::getMillisecondCounterHiRes() - inicioMs;
    // Time spent in children is excluded: a 50 ms task with a 30 ms child has 20 ms of its own, so
    // the child is named longest, while the tally gains one task and 50 ms.
    const auto propio = duracion - msDeHijas;
    enCurso = anterior;
    auto& tally = tareasAnotadas();
    if (anterior != nullptr)
    {
        anterior->msDeHijas += duracion;
    }
    else
    {
        ++tally.cuenta;
        tally.msTotales += duracion;
    }
    if (propio > tally.msDeLaMasLarga)
    {
        tally.msDeLaMasLarga = propio;
        tally.nombreDeLaMasLarga = juce::String::fromUTF8 (tipo) + " " + etiqueta;
    }
}

TareaMedida* TareaMedida::actual() noexcept { return enCurso; }
} // namespace corvantix::sonda
