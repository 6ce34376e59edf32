#pragma once

#include "platform/linux/Beneath.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>

// Imported pads become pad containers (constant-bitrate Opus, 48 kHz, 96 kbit/s). Conversions
// take a process-wide turn: one at a time while the engine sounds (or nobody says), two while it
// is silent; each runs at low priority and the asking thread can abandon it.
namespace corvantix
{
namespace detalleTurnoDePad
{
struct Turno
{
    std::mutex mutex;
    std::condition_variable libre;
    int enCurso = 0;
};
struct Sonando
{
    std::mutex mutex;
    std::function<bool()> predicado;
};
Turno& turno();
Sonando& sonando();
/** The calling thread's abandonment predicate (not owned; null by default). */
const std::function<bool()>*& abandonoDelHilo();
} // namespace detalleTurnoDePad

/** A turn held by its owner; given back on destruction. */
class TurnoDePadTomado
{
public:
    explicit TurnoDePadTomado (bool t) noexcept : tomado (t) {}
    TurnoDePadTomado (TurnoDePadTomado&& o) noexcept : tomado (o.tomado) { o.tomado = false; }
    TurnoDePadTomado (const TurnoDePadTomado&) = delete;
    TurnoDePadTomado& operator= (const TurnoDePadTomado&) = delete;
    TurnoDePadTomado& operator= (TurnoDePadTomado&&) = delete;
    ~TurnoDePadTomado();
    bool tomado;
};

struct ConversionDePad
{
    bool ok = false;
    juce::String error;
    juce::int64 bytes = 0;
    double segundos = 0.0;
    int canales = 0;
};

/** Any thread: the predicate that says whether the engine sounds; empty removes it. It is called
    with the turn's locks held, so it only reads an atomic flag. */
void ponerSonandoParaLosPads (std::function<bool()> predicate);

/** Waits for a turn; not taken when the calling thread's abandonment predicate says so. */
TurnoDePadTomado esperarTurnoDePad();

/** The conversion itself, on the calling thread, between paths the caller trusts (output's
    folder is opened as it stands); abandon may be null or empty. The target is replaced only
    when the new container is complete. */
ConversionDePad convertirPadAOpus (const juce::File& input, const juce::File& output, const std::function<bool()>* abandon);

/** Waits for a turn, converts on a low-priority thread, gives the turn back. input is open in
    the folder carpeta, where output's temporary is written and renamed through the handle. */
ConversionDePad convertirEnTurno (int carpeta, const files::Descriptor& input, const juce::File& inputFile, const juce::File& output);

/** The pad rule: a file under a folder beginning "Pads" (any case) becomes a ".cxop" beside it and
    the FLAC goes; returns the file to report (the FLAC when the conversion failed). */
juce::File aOpusSiEsPad (const juce::String& subfolder, const juce::File& file);

/** Points the calling thread's abandonment predicate at p for the scope's life. */
class AbandonoDelHiloEnAmbito
{
public:
    explicit AbandonoDelHiloEnAmbito (const std::function<bool()>* p) : anterior (detalleTurnoDePad::abandonoDelHilo())
    {
        detalleTurnoDePad::abandonoDelHilo() = p;
    }
    ~AbandonoDelHiloEnAmbito() { detalleTurnoDePad::abandonoDelHilo() = anterior; }
    AbandonoDelHiloEnAmbito (const AbandonoDelHiloEnAmbito&) = delete;
    AbandonoDelHiloEnAmbito& operator= (const AbandonoDelHiloEnAmbito&) = delete;

private:
    const std::function<bool()>* anterior;
};
} // namespace corvantix
