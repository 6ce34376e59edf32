#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/** The rules of the audio event log, free of the framework: which debug lines go in, how a line
    is appended with rotation to one previous file, the heartbeat text and the sleep notices. */
namespace corvantix::audio
{
    /** The files of the log as the append rule sees them. */
    class DiscoDelRegistro
    {
    public:
        virtual ~DiscoDelRegistro() = default;
        virtual long long tamanoDelActual() = 0;                 // -1 when missing
        virtual bool pasarElActualAlAnterior() = 0;              // replaces an existing previous file
        virtual bool borrarElAnterior() = 0;
        virtual bool borrarElActual() = 0;
        virtual bool agregarAlActual (std::string_view bytes) = 0;
    };

    struct ResultadoDelRegistro
    {
        bool escrita = false, rotado = false, rotacionFallida = false;
    };

    /** Whether a debug message belongs in the audio event log. */
    bool vaAlRegistroDeAudio (std::string_view utf8);

    /** Appends one line (breaks inside it become blanks), first moving the current file aside
        when the line would take it past the limit. */
    ResultadoDelRegistro agregarAlRegistro (DiscoDelRegistro& disco, std::string_view linea, unsigned long limite);

    struct EstadoDelLatido
    {
        bool hayDispositivo = false;
        std::string nombre, tipo;
        bool abierta = false, arrancada = false;
        double frecuencia = 0;
        int bufer = 0;
        std::uint32_t vueltas = 0;
        int xruns = -1;
        bool cadena = false, perdida = false, prueba = false;
        int turno = 0;
        bool sonando = false;
        double posicion = 0;
        bool hayMusica = false;
        float gananciaActual = 1.0f, gananciaObjetivo = 1.0f;
        float pico = 0;
    };

    std::string lineaDelLatido (const EstadoDelLatido& e);

    /** The machine's sleep state; each call returns the notice to log, empty when there is none. */
    struct EnergiaDelEquipo
    {
        bool suspendido = false;
        long long desde = 0;
        bool hayVuelta = false;
        long long ultimaVuelta = 0;

        std::string alSuspenderse (long long ahoraMs);
        std::string alVolver (long long ahoraMs);
    };
}
