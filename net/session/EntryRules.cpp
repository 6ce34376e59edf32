/*
 * Rules for who may enter a session and how often, with the clock always passed in. The per-key
 * limiter keeps one record per key: each counted event prunes dead records, makes room if the
 * table is full, then counts, and reaching the limit turns the count into a block. The shared
 * budget keeps only the times of recent failures. The door checks at the end hold no state and
 * compare roles exactly.
 */
#include "net/session/EntryRules.h"

#include <algorithm>

namespace corvantix::net
{
bool LimitadorDeIntentos::estaBloqueado (const std::string& clave, double ahoraMs) const
{
    const auto it = tabla.find (clave);
    return it != tabla.end() && ahoraMs < it->second.bloqueadoHastaMs;
}

const LimitadorDeIntentos::Registro* LimitadorDeIntentos::registro (const std::string& clave) const
{
    const auto it = tabla.find (clave);
    return it == tabla.end() ? nullptr : &it->second;
}

void LimitadorDeIntentos::podar (double ahoraMs)
{
    for (auto it = tabla.begin(); it != tabla.end();)
    {
        const auto& r = it->second;
        // A record just blocked has a count of 0, so only its block keeps it here. Once the block
        // ends the record goes and the key starts afresh.
        const bool ventanaViva = r.intentos > 0 && ahoraMs - r.inicioMs <= reglas.ventanaMs;
        const bool bloqueada = ahoraMs < r.bloqueadoHastaMs;
        if (ventanaViva || bloqueada)
            ++it;
        else
            it = tabla.erase (it);
    }
}

void LimitadorDeIntentos::desalojarUna (double ahoraMs)
{
    // Prefer a key that is only counting (the oldest window); when all are blocked, the one
    // whose block ends first. Strict comparisons keep the first key in order on ties.
    auto elegida = tabla.end();
    for (auto it = tabla.begin(); it != tabla.end(); ++it)
        if (ahoraMs >= it->second.bloqueadoHastaMs && (elegida == tabla.end() || it->second.inicioMs < elegida->second.inicioMs))
            elegida = it;

    if (elegida == tabla.end())
        for (auto it = tabla.begin(); it != tabla.end(); ++it)
            if (elegida == tabla.end() || it->second.bloqueadoHastaMs < elegida->second.bloqueadoHastaMs)
                elegida = it;

    if (elegida != tabla.end())
        tabla.erase (elegida);
}

bool LimitadorDeIntentos::anotarFallo (const std::string& clave, double ahoraMs)
{
    podar (ahoraMs);

    // Looked up after pruning, which may have erased this very key.
    auto it = tabla.find (clave);
    if (it == tabla.end())
    {
        if (tabla.size() >= reglas.maxClaves)
            desalojarUna (ahoraMs);
        it = tabla.emplace (clave, Registro {}).first;
    }

    auto& r = it->second;
    // The window is fixed from its first event, not sliding. An event exactly at its end still
    // counts: with a 60000 ms window opened at 1000, one at 61000 is added and one at 61001 opens
    // a new window.
    if (r.intentos == 0 || ahoraMs - r.inicioMs > reglas.ventanaMs)
    {
        r.inicioMs = ahoraMs;
        r.intentos = 1;
    }
    else
    {
        ++r.intentos;
    }

    if (r.intentos >= reglas.maxIntentos)
    {
        r.bloqueadoHastaMs = ahoraMs + reglas.bloqueoMs;
        r.intentos = 0;
        return true;
    }
    return false;
}

int LimitadorDeIntentos::registrarEntrada (const std::string& clave, double ahoraMs)
{
    // Checked before counting, so retries during a block don't lengthen it.
    if (estaBloqueado (clave, ahoraMs))
        return 2;
    return anotarFallo (clave, ahoraMs) ? 1 : 0;
}

void PresupuestoDeFallos::olvidarViejos (double ahoraMs)
{
    // Times are appended in call order, so the oldest is in front and the scan can stop at the
    // first one still inside the window.
    while (! fallos.empty() && ahoraMs - fallos.front() > reglas.ventanaMs)
        fallos.pop_front();
}

bool PresupuestoDeFallos::agotado (double ahoraMs)
{
    olvidarViejos (ahoraMs);
    return (int) fallos.size() >= reglas.maxFallos;
}

bool PresupuestoDeFallos::anotarFallo (double ahoraMs)
{
    // A spent budget records nothing more, which keeps the deque at most maxFallos long.
    if (agotado (ahoraMs))
        return false;
    fallos.push_back (ahoraMs);
    return (int) fallos.size() >= reglas.maxFallos;
}

void PresupuestoDeFallos::cambiarReglas (Reglas r)
{
    reglas = r;
    fallos.clear();
}

LimitadorDeIntentos::Reglas reglasDeEntradasSinCodigo()
{
    return { 20, 60000.0, 30000.0, 256 };
}

bool puedeEntrarSinCodigo (bool puertaAbierta, std::string_view codigo, std::string_view papel)
{
    return puertaAbierta && codigo.empty() && papel == "viewer";
}

bool puedeEntrarSinCodigoAControlar (bool puertaAbierta, std::string_view codigo, std::string_view papel)
{
    return puertaAbierta && codigo.empty() && papel == "controller";
}

bool puedeEntrarSinCodigoAProyectar (bool puertaAbierta, std::string_view codigo, std::string_view papel)
{
    return puertaAbierta && codigo.empty() && (papel == "pantalla" || papel == "operador");
}

std::string_view papelFijoSinCodigo (std::string_view papel, std::string_view)
{
    // Returns a view of the literal, not of the argument, so the result stays valid after the
    // caller's text is gone.
    for (const std::string_view conocido : { "viewer", "controller", "pantalla", "operador" })
        if (papel == conocido)
            return conocido;
    return {};
}
} // namespace corvantix::net
