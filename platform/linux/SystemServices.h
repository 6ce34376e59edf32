#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The system services the shell needs, on Linux: logind over D-Bus for keep-awake and
// sleep/wake, /proc and statfs for memory and volumes, GLib for Unicode normalisation.
namespace corvantix::mac
{
/** Message thread. Takes (true) or releases (false) a logind inhibitor lock; without a
    system bus it logs once and goes on. */
void mantenerActivo (bool activo);
/** Message thread. callback(true) before the system sleeps, callback(false) once it woke;
    delivered on the message thread. */
void escucharLaSuspension (std::function<void (bool)> callback);
void dejarDeEscucharLaSuspension();

/** 0 local, 1 network, 2 removable, 3 unknown; for the nearest existing ancestor of path. */
int clasificarVolumen (const std::string& path);
/** MemAvailable in bytes; -1 when it cannot be read. */
int64_t memoriaDisponibleBytes();
/** The process's resident set in bytes; -1 when it cannot be read. */
int64_t memoriaDelProcesoBytes();
/** The UTF-8 text in Unicode normalisation form C (invalid UTF-8 comes back unchanged). */
std::string aNFC (const std::string& text);

/** Parsers of the /proc texts, apart so they can be checked on fixtures. */
int64_t leerCampoDeMemInfo (const std::string& text, const std::string& campo);
int volumenDeTipoDeSistema (const std::string& fsType, const std::string& device, bool removable);
} // namespace corvantix::mac
