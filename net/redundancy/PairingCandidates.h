#pragma once

#include "net/redundancy/WireAuth.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantix::redundancy
{
/** Without a PIN, the machines that proved they hold their key and wait for the person to
    approve one: listed by address, each with the few keys it proved last, so that however
    many keys one address makes up, another address stays listed and can be approved. When
    the list is full an address quiet for a while gives its place up, else one that has
    made up more than one key; a machine that keeps its key is never pushed out. Not
    thread-safe. */
class CandidatosDelEnlace
{
public:
    static constexpr size_t maxDirecciones = 128, maxClavesPorDireccion = 8;
    static constexpr int64_t silencioMs = 15000;
    static constexpr int64_t informeCadaMs = 1000;

    /** Notes a key proven from that address. True when the page should hear of it now: a key
        not told before, at most one report a second per address. */
    bool anotar (const std::string& address, const Key& key, int64_t nowMs);
    /** The listed key with that fingerprint (as huellaDeClave writes it). */
    std::optional<Key> buscar (const std::string& huella) const;
    /** Each address with the newest key it proved: what the page lists. */
    std::vector<std::pair<std::string, std::string>> lista() const;
    void olvidar() { direcciones.clear(); }

private:
    struct Clave
    {
        Key key {};
        bool contada = false;
    };
    struct Direccion
    {
        std::string address;
        std::vector<Clave> claves;   // oldest first
        int64_t vistaMs = 0, informadaMs = 0;
        bool informadaAlgunaVez = false;
    };
    std::vector<Direccion> direcciones;
};

/** At most one event per interval from each sender, over a bounded table of senders (the
    one heard longest ago gives its place up). Not thread-safe. */
class RitmoPorRemitente
{
public:
    explicit RitmoPorRemitente (int64_t intervalMs, size_t capacity = 64) : interval (intervalMs), capacity (capacity) {}
    bool permitir (const std::string& sender, int64_t nowMs);
    void olvidar() { last.clear(); }

private:
    const int64_t interval;
    const size_t capacity;
    std::vector<std::pair<std::string, int64_t>> last;
};
/** How many key agreements the discovery thread may make, over every sender together: a
    bucket of `rafaga` that refills at `porSegundo`. Each sender's pace alone would let a
    flood from many addresses take the whole thread. Not thread-safe. */
class PresupuestoDeAcuerdos
{
public:
    PresupuestoDeAcuerdos (int porSegundo, int rafaga) : porSegundo (porSegundo), rafaga (rafaga) {}
    bool permitir (int64_t nowMs);
    void olvidar() { empezado = false; }

private:
    const int porSegundo, rafaga;
    int64_t milesimas = 0, ultimaMs = 0;   // in thousandths of an agreement
    bool empezado = false;
};
} // namespace corvantix::redundancy
