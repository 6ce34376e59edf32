#pragma once

#include <juce_core/juce_core.h>

namespace corvantix::sonda
{
/** Tally of finished message-thread tasks, read and reset by the metrics. */
struct TareasDelHiloDeMensajes
{
    juce::String nombreDeLaMasLarga;
    double msDeLaMasLarga = 0.0;
    double msTotales = 0.0;
    int32_t cuenta = 0;
};

TareasDelHiloDeMensajes& tareasAnotadas();

/** Takes the tally and starts a new one. Message thread. */
TareasDelHiloDeMensajes tomarTareas();

/** Scoped timer of a message-thread task. Built on any other thread it does nothing,
    so the current-task pointer and the tally are only ever touched by one thread. */
class TareaMedida
{
public:
    TareaMedida (const char* tipo, juce::String etiqueta);
    ~TareaMedida();

    void reetiquetar (juce::String nueva) { etiqueta = std::move (nueva); }
    static TareaMedida* actual() noexcept;

private:
    bool enMensajes = false;
    const char* tipo;
    juce::String etiqueta;
    TareaMedida* anterior = nullptr;
    double inicioMs = 0.0;
    double msDeHijas = 0.0;

    JUCE_DECLARE_NON_COPYABLE (TareaMedida)
};
} // namespace corvantix::sonda
