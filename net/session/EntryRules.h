#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

namespace corvantix::net
{
/** Counts events per key (the remote address) within a window and blocks a key for a
    while once it reaches the limit. Pure: the caller passes the time and holds the lock. */
class LimitadorDeIntentos
{
public:
    struct Reglas
    {
        int maxIntentos = 15;
        double ventanaMs = 60000.0;
        double bloqueoMs = 30000.0;
        uint64_t maxClaves = 256;
    };

    struct Registro
    {
        double inicioMs = 0.0;
        int intentos = 0;
        double bloqueadoHastaMs = 0.0;
    };

    explicit LimitadorDeIntentos (Reglas r) : reglas (r) {}

    /** Never inserts or prunes. */
    bool estaBloqueado (const std::string& clave, double ahoraMs) const;

    /** Counts one event; true when this event starts a block. */
    bool anotarFallo (const std::string& clave, double ahoraMs);

    /** Forgets keys whose window has run out and that are not blocked. */
    void podar (double ahoraMs);

    /** For entries counted whether or not they fail: 2 blocked now (refused, not counted),
        1 this entry started a block (still allowed), 0 allowed. */
    int registrarEntrada (const std::string& clave, double ahoraMs);

    const Registro* registro (const std::string& clave) const;
    size_t claves() const noexcept { return tabla.size(); }

private:
    void desalojarUna (double ahoraMs);

    Reglas reglas;
    std::map<std::string, Registro> tabla;
};

/** Wrong codes from every address together: past the budget within the window nobody's code
    is checked for a while, and each block that follows soon after the last lasts twice as
    long. What a per-address limit cannot stop: guesses spread over many addresses. Pure:
    the caller passes the time and holds the lock. */
class PresupuestoDeFallos
{
public:
    struct Reglas
    {
        int maxFallos = 40;
        double ventanaMs = 60000.0;
        double bloqueoMs = 30000.0;
        double bloqueoMaxMs = 480000.0;
    };

    explicit PresupuestoDeFallos (Reglas r) : reglas (r), siguienteBloqueoMs (r.bloqueoMs) {}

    bool estaBloqueado (double ahoraMs) const noexcept { return ahoraMs < bloqueadoHastaMs; }
    /** Counts one wrong code; the length of the block it starts in ms, 0 when none. A wrong
        code during a block is not counted (it was never checked). */
    double anotarFallo (double ahoraMs);

private:
    Reglas reglas;
    std::deque<double> fallos;   // times within the window, at most maxFallos
    double bloqueadoHastaMs = 0.0;
    double siguienteBloqueoMs;
};

/** 20 code-less entries in 60 s, then 30 s blocked; 256 keys. */
LimitadorDeIntentos::Reglas reglasDeEntradasSinCodigo();

/** The readers' door: open, no code and exactly "viewer". */
bool puedeEntrarSinCodigo (bool puertaAbierta, std::string_view codigo, std::string_view papel);
/** The control door: open, no code and exactly "controller". */
bool puedeEntrarSinCodigoAControlar (bool puertaAbierta, std::string_view codigo, std::string_view papel);
/** The projection door: open, no code and exactly "pantalla" or "operador". */
bool puedeEntrarSinCodigoAProyectar (bool puertaAbierta, std::string_view codigo, std::string_view papel);

/** The role a code-less connection keeps: `papel` when it is one of the four known roles,
    empty otherwise. What the device asks for later (`pedido`) plays no part. */
std::string_view papelFijoSinCodigo (std::string_view papel, std::string_view pedido);
} // namespace corvantix::net
