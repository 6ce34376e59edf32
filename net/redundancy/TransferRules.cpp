/*
 * Turns snapshots of the link's state into verdicts and keeps no state itself. In evaluateTransfer
 * and diagnosticar the first test that matches wins, so their order ranks the reasons.
 */
#include "net/redundancy/TransferRules.h"

namespace corvantix::redundancy
{
TransferDecision evaluateTransfer (const TransferConditions& c)
{
    if (! c.peerConnected) return TransferDecision::NoPeer;
    if (c.localPlaying) return TransferDecision::LocalPlaying;
    // Age is tested before peerPlaying because an old report says nothing about now; 2000 ms still
    // passes, and neverHeard ends here.
    if (c.msSincePeerPosition > 2000) return TransferDecision::PeerPositionStale;
    if (c.peerPlaying) return TransferDecision::PeerPlaying;
    if (! c.linkHealthy) return TransferDecision::LinkUnhealthy;
    return TransferDecision::Allowed;
}

bool debeSuspender (const TransferConditions& c)
{
    return c.localPlaying || (c.peerPlaying && c.msSincePeerPosition <= 2000);
}

Veredicto diagnosticar (const HechosDeBusqueda& h)
{
    if (h.pinDistinto) return Veredicto::PinDistinto;
    if (h.versionDistinta) return Veredicto::VersionDistinta;
    // A pin or version mismatch is told at once; the other causes wait until 12 seconds of
    // searching have passed.
    if (h.msBuscando < 12000) return Veredicto::Buscando;
    if (h.interfacesDeRed <= 0) return Veredicto::SinRed;
    // An announcement that did arrive outweighs whatever estadoDelFirewall says.
    if (h.oimosUnAnuncio) return Veredicto::FirewallAbierto;
    if (h.estadoDelFirewall == 1) return Veredicto::FirewallCerrado;
    if (h.estadoDelFirewall == 0) return Veredicto::FirewallAbierto;
    return Veredicto::NoSabemos;
}

const char* textoDelVeredicto (Veredicto v)
{
    static const char* texts[] = { "buscando", "pin-distinto", "version-distinta", "sin-red", "firewall-cerrado", "firewall-abierto" };
    const auto i = (int) v;
    return i >= 0 && i <= 5 ? texts[i] : "no-sabemos";
}

bool tieneArregloAqui (Veredicto v)
{
    return v == Veredicto::FirewallCerrado || v == Veredicto::NoSabemos;
}

bool afirmaAlgo (Veredicto v)
{
    return v != Veredicto::Buscando;
}
} // namespace corvantix::redundancy
