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

/** Wrong codes from every address together, within a sliding window. What a per-address
    limit cannot stop are guesses spread over ever more addresses; past this budget the codes
    of devices the server does not know yet are no longer checked at all (they wait for the
    person's approval instead), so no number of addresses buys more checked guesses than the
    budget. It blocks nobody. Pure: the caller passes the time and holds the lock. */
class PresupuestoDeFallos
{
public:
    struct Reglas
    {
        // 12,000 a minute: at most 2.88 million checked guesses in four hours, 0.32% of the
        // 887,503,681 codes; 300 addresses at their own limit (15 per 30 s) make 9,000.
        int maxFallos = 12000;
        double ventanaMs = 60000.0;
    };

    explicit PresupuestoDeFallos (Reglas r) : reglas (r) {}

    /** Whether the budget is spent at that time. */
    bool agotado (double ahoraMs);
    /** Counts one checked wrong code; true when it spends the budget. */
    bool anotarFallo (double ahoraMs);
    void cambiarReglas (Reglas r);

private:
    void olvidarViejos (double ahoraMs);

    Reglas reglas;
    std::deque<double> fallos;   // times within the window, at most maxFallos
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
