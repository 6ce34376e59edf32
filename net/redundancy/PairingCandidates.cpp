/*
 * Holds the bounded tables that keep pairing without a PIN usable under many senders: the
 * candidates awaiting approval, a pace per sender and a shared budget of agreements. Each takes
 * the time from its caller and changes only its own members. The two permitir methods spend an
 * allowance when they return true, so call them once per event.
 */
#include "net/redundancy/PairingCandidates.h"

#include <algorithm>

namespace corvantix::redundancy
{
bool CandidatosDelEnlace::anotar (const std::string& address, const Key& key, int64_t nowMs)
{
    auto at = std::find_if (direcciones.begin(), direcciones.end(), [&] (const Direccion& d) { return d.address == address; });
    if (at == direcciones.end())
    {
        if (direcciones.size() >= maxDirecciones)
        {
            const auto quietest = std::min_element (direcciones.begin(), direcciones.end(),
                                                    [] (const Direccion& a, const Direccion& b) { return a.vistaMs < b.vistaMs; });
            const auto fickle = std::max_element (direcciones.begin(), direcciones.end(),
                                                  [] (const Direccion& a, const Direccion& b) { return a.claves.size() < b.claves.size(); });
            // Silence is tried first, then the address with the most keys. When all were seen
            // lately and hold one key each, the newcomer is refused.
            if (nowMs - quietest->vistaMs >= silencioMs)
                direcciones.erase (quietest);
            else if (fickle->claves.size() > 1)
                direcciones.erase (fickle);
            else
                return false;
        }
        direcciones.push_back ({ address, {}, nowMs, 0, false });
        // push_back may have moved the elements, so the iterator is taken anew.
        at = direcciones.end() - 1;
    }
    at->vistaMs = nowMs;
    auto& claves = at->claves;
    auto known = std::find_if (claves.begin(), claves.end(), [&] (const Clave& c) { return igualesSinFiltrarTiempo (c.key.data(), key.data(), key.size()); });
    if (known == claves.end())
    {
        // The key listed first goes; proving a key again does not move it back in the order.
        if (claves.size() >= maxClavesPorDireccion)
            claves.erase (claves.begin());
        claves.push_back ({ key, false });
        known = claves.end() - 1;
    }
    // A key held back by the pace stays unmarked, so a later proof can still report it: after a
    // report at 0, a second key proven at 400 returns false and, proven again at 1000, true.
    if (known->contada || (at->informadaAlgunaVez && nowMs - at->informadaMs < informeCadaMs))
        return false;
    known->contada = true;
    at->informadaMs = nowMs;
    at->informadaAlgunaVez = true;
    return true;
}

std::optional<Key> CandidatosDelEnlace::buscar (const std::string& huella) const
{
    for (const auto& d : direcciones)
        for (const auto& c : d.claves)
            if (huellaDeClave (c.key) == huella)
                return c.key;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> CandidatosDelEnlace::lista() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& d : direcciones)
        if (! d.claves.empty())
            out.emplace_back (d.address, huellaDeClave (d.claves.back().key));
    return out;
}

bool RitmoPorRemitente::permitir (const std::string& sender, int64_t nowMs)
{
    for (auto& [who, when] : last)
        if (who == sender)
        {
            // A refusal leaves the time alone, so a sender that never pauses still gets one event
            // through per interval.
            if (nowMs - when < interval)
                return false;
            when = nowMs;
            return true;
        }
    if (last.size() >= capacity)
        last.erase (std::min_element (last.begin(), last.end(), [] (const auto& a, const auto& b) { return a.second < b.second; }));
    last.emplace_back (sender, nowMs);
    return true;
}

bool PresupuestoDeAcuerdos::permitir (int64_t nowMs)
{
    // With 5 per second and a burst of 10, the bucket holds 10000 thousandths; once empty, 200 ms
    // bring back the 1000 that one agreement costs.
    const int64_t lleno = (int64_t) rafaga * 1000;
    if (! empezado)
    {
        empezado = true;
        milesimas = lleno;
        ultimaMs = nowMs;
    }
    // Each millisecond adds porSegundo thousandths; a clock that steps back adds nothing.
    milesimas = std::min (lleno, milesimas + std::max<int64_t> (0, nowMs - ultimaMs) * porSegundo);
    // Never moves back, so time already credited is not credited again after the clock steps back.
    ultimaMs = std::max (ultimaMs, nowMs);
    if (milesimas < 1000)
        return false;
    milesimas -= 1000;
    return true;
}
} // namespace corvantix::redundancy
