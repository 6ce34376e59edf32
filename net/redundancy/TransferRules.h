#pragma once

#include <cstdint>
#include <limits>

// Judging the backup link for others: whether library files may move between the machines
// now, and what a peer search that has not succeeded says.
namespace corvantix::redundancy
{
struct TransferConditions
{
    bool peerConnected = false;
    bool localPlaying = false;
    bool peerPlaying = false;
    int64_t msSincePeerPosition = 0;
    bool linkHealthy = true;
};

inline constexpr int64_t neverHeard = std::numeric_limits<int64_t>::max();

enum class TransferDecision { Allowed = 0, LocalPlaying = 1, PeerPlaying = 2, PeerPositionStale = 3, LinkUnhealthy = 4, NoPeer = 5 };

TransferDecision evaluateTransfer (const TransferConditions&);
/** Whether a running transfer should pause: looser than the gate. */
bool debeSuspender (const TransferConditions&);

struct HechosDeBusqueda
{
    int64_t msBuscando = 0;
    bool oimosUnAnuncio = false;
    bool pinDistinto = false;
    bool versionDistinta = false;
    int32_t estadoDelFirewall = 2;   // 0 open, 1 closed, 2 undetermined
    int32_t interfacesDeRed = 0;
};

enum class Veredicto { Buscando = 0, PinDistinto = 1, VersionDistinta = 2, SinRed = 3, FirewallCerrado = 4, FirewallAbierto = 5, NoSabemos = 6 };

Veredicto diagnosticar (const HechosDeBusqueda&);
/** The text the front end gets; any value above 5 reads "no-sabemos". */
const char* textoDelVeredicto (Veredicto);
bool tieneArregloAqui (Veredicto);
bool afirmaAlgo (Veredicto);
} // namespace corvantix::redundancy
