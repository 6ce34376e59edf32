#pragma once

#include <string>
#include <vector>

// The five channels of the backup link, each on its own port: 8770 + channel, moved as a
// block by an offset so that up to four instances can share one machine.
namespace corvantix::redundancy
{
enum class Canal { Descubrimiento = 0, Control = 1, Posicion = 2, Latidos = 3, Biblioteca = 4 };

inline constexpr int basePort = 8770;

/** 10 to 39 lowered to 10, 20 or 30; anything else 0. */
int normalizarDesplazamiento (int offset);
/** This machine's port for a channel. */
int puertoDeCanal (Canal, int offset);
/** The discovery ports of every possible offset: 8770, 8780, 8790, 8800. */
std::vector<int> puertosDeDescubrimiento();
/** The peer's port for a channel, from the control port it announced (or the fallback). */
int puertoDelPeer (Canal, int announcedControlPort, int fallbackControlPort);
/** The offset a value of CORVANTIX_REDUNDANCY_PORT_OFFSET gives: leading blanks, a sign and
    digits are read, anything else is 0. */
int desplazamientoDeTexto (const char* text);
} // namespace corvantix::redundancy
