/*
 * Serves reads of a file from memory where it can: first from a fixed head, then from a sliding
 * window, and otherwise from the file itself. The constructor loads the head, and once registrar
 * has run, useTimeSlice keeps moving and refilling the window around the current read position.
 * Both paths share posicion, the window and one file stream without a lock, so they must run on
 * the same thread.
 */
#include "engine/pads/FuenteDeBytesDePad.h"

#include "engine/stretch/StreamingPlanners.h"

#include <cstring>

FuenteDeBytesDePad::FuenteDeBytesDePad (const juce::File& file, juce::int64 cabezaBytes, juce::int64 ventanaBytes, juce::TimeSliceThread& thread)
    : hilo (thread), archivo (std::make_unique<juce::FileInputStream> (file))
{
    largoTotal = archivo->openedOk() ? juce::jmax ((juce::int64) 0, archivo->getTotalLength()) : 0;
    // Leaves abierta false, which turns registrar into a no-op and makes read return 0.
    if (! archivo->openedOk() || largoTotal <= 0)
        return;
    if (cabezaBytes > 0)
    {
        cabeza.resize ((size_t) juce::jmin (largoTotal, cabezaBytes));
        const int leidos = archivo->read (cabeza.data(), (int) cabeza.size());
        cabeza.resize ((size_t) juce::jmax (0, leidos));
    }
    capacidadDeVentana = juce::jlimit ((juce::int64) 0, largoTotal, ventanaBytes);
    ventana.reserve ((size_t) capacidadDeVentana);
    publicadaCabeza.store ((juce::int64) cabeza.size());
    abierta = true;
}

FuenteDeBytesDePad::~FuenteDeBytesDePad()
{
    // Has to happen before the members go, since the thread would otherwise call into a destroyed
    // object.
    if (registrada.exchange (false))
        hilo.removeTimeSliceClient (this);
}

void FuenteDeBytesDePad::registrar()
{
    if (abierta && ! registrada.exchange (true))
        hilo.addTimeSliceClient (this);
}

bool FuenteDeBytesDePad::setPosition (juce::int64 p)
{
    posicion = juce::jlimit ((juce::int64) 0, largoTotal, p);
    return true;
}

int FuenteDeBytesDePad::read (void* buffer, int n)
{
    if (n < 1 || buffer == nullptr || ! abierta)
        return 0;
    auto* out = static_cast<char*> (buffer);
    int copiados = 0;
    // One read can use all three sources. With a head of 100 bytes and a window over 100 to 149,
    // reading 80 bytes from 90 takes 10 from the head, 50 from the window and 20 from the file.
    while (posicion < largoTotal && copiados < n)
    {
        const auto want = juce::jmin (largoTotal - posicion, (juce::int64) (n - copiados));
        const auto finDeVentana = inicioDeVentana + (juce::int64) ventana.size();
        juce::int64 hechos = 0;
        if (posicion < (juce::int64) cabeza.size())
        {
            hechos = juce::jmin ((juce::int64) cabeza.size() - posicion, want);
            std::memcpy (out + copiados, cabeza.data() + posicion, (size_t) hechos);
        }
        else if (! ventana.empty() && inicioDeVentana <= posicion && posicion < finDeVentana)
        {
            hechos = juce::jmin (finDeVentana - posicion, want);
            std::memcpy (out + copiados, ventana.data() + (posicion - inicioDeVentana), (size_t) hechos);
        }
        else
        {
            lecturasDirectas.fetch_add (1);
            // useTimeSlice moves the same stream, so its position can't be relied on here.
            archivo->setPosition (posicion);
            hechos = archivo->read (out + copiados, (int) want);
            if (hechos < 1)
                break;
        }
        posicion += hechos;
        copiados += (int) hechos;
    }
    return copiados;
}

// The return value is the wait in milliseconds before the next call; 0 asks for another as soon as
// possible.
int FuenteDeBytesDePad::useTimeSlice()
{
    if (! abierta)
        return 500;
    corvantix::streaming::EstadoDelColchon e;
    e.fileBytes = largoTotal;
    e.prefixBytes = (juce::int64) cabeza.size();
    e.wantedAheadBytes = capacidadDeVentana;
    e.windowStart = inicioDeVentana;
    e.windowBytes = (juce::int64) ventana.size();
    e.readPosition = posicion;
    const auto next = corvantix::streaming::decidirSiguienteLectura (e);
    if (next.length < 1)
        return 100;
    if (next.restart)
    {
        ventana.clear();
        inicioDeVentana = next.start;
    }
    else if (const auto soltar = corvantix::streaming::bytesQueSePuedenSoltar (e); soltar > 0)
    {
        // ventana[0] must stay the file byte at inicioDeVentana, so both move together: dropping
        // 300 from a window at 1000 makes it start at 1300.
        ventana.erase (ventana.begin(), ventana.begin() + (std::ptrdiff_t) soltar);
        inicioDeVentana += soltar;
    }
    const auto antes = ventana.size();
    ventana.resize (antes + (size_t) next.length);
    archivo->setPosition (next.start);
    const int leidos = archivo->read (ventana.data() + antes, next.length);
    // Cuts off what a short or failed read left unfilled, or read would hand out zeros as file
    // data.
    ventana.resize (antes + (size_t) juce::jmax (0, leidos));
    publicadaVentana.store ((juce::int64) ventana.size());
    return leidos < 1 ? 200 : 0;
}
