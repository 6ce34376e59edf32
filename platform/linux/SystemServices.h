#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The system services the shell needs, on Linux: logind over D-Bus for keep-awake and
// sleep/wake, /proc and statfs for memory and volumes, GLib for Unicode normalisation.
// The names are those the rest of the program already calls; none of them throws.
namespace corvantix::mac
{
//==== power (Power.cpp) ====
/** Message thread. True takes a logind inhibitor lock ("sleep:idle", mode "block") that keeps
    the machine from sleeping and idling; false releases it. Repeating a value does nothing
    more. Without a system bus it logs once and goes on. */
void mantenerActivo (bool activo);
/** Whether the inhibitor lock is held now. */
bool mantenerActivoRetenido();

/** Message thread. callback(true) when logind announces sleep, callback(false) once the
    machine woke (its PrepareForSleep signal). The callback runs on the message thread and
    never after dejarDeEscucharLaSuspension returned; an empty callback is not called. A
    second call replaces the first subscription. Without a system bus: logs once, no calls. */
void escucharLaSuspension (std::function<void (bool)> callback);
void dejarDeEscucharLaSuspension();

/** Test seam: forgets the system-bus connection (and that its absence was logged), so the
    next call looks for the bus again at DBUS_SYSTEM_BUS_ADDRESS or the default socket. */
void olvidarElBusDelSistema();

//==== memory (Memory.cpp) ====
/** MemAvailable of /proc/meminfo in bytes; -1 when it cannot be read. */
int64_t memoriaDisponibleBytes();
/** MemTotal of /proc/meminfo in bytes; -1 when it cannot be read. */
int64_t memoriaTotalBytes();
/** The process's resident set (VmRSS of /proc/self/status) in bytes; -1 when it cannot be read. */
int64_t memoriaDelProcesoBytes();
/** One field ("MemAvailable", "VmRSS"...) of a /proc text in bytes ("kB" values are scaled);
    -1 when the field is missing or malformed. */
int64_t leerCampoDeMemInfo (const std::string& text, const std::string& campo);

//==== volumes and folders (Storage.cpp) ====
/** 0 local, 1 network, 2 removable, 3 unknown; for the nearest existing ancestor of path. Where
    /proc/self/mountinfo holds no entry for it (a chroot, some containers), the file system's
    statfs type and the block device's removable flag decide; 3 only for a path that is not
    UTF-8 or has no existing ancestor. */
int clasificarVolumen (const std::string& path);
/** The same with the given mountinfo text in place of the machine's. */
int clasificarVolumenEn (const std::string& path, const std::string& mountinfo);
/** The class of a mount from its file-system type and whether its block device is removable. */
int volumenDeTipoDeSistema (const std::string& fsType, const std::string& device, bool removable);

struct EspacioEnDisco
{
    bool ok = false;
    int64_t totalBytes = 0;
    int64_t libresBytes = 0;   // available to this user
};
/** statfs of the nearest existing ancestor of path. */
EspacioEnDisco espacioEnDisco (const std::string& path);

/** A kept folder, opened again: plain absolute paths stand in for bookmarks here. */
struct MarcadorAbierto
{
    bool abierto = false;
    bool obsoleto = false;
    std::string ruta;
};
/** The folder's absolute path in base64; empty when the path is not valid UTF-8 or not absolute. */
std::string crearMarcador (const std::string& folderPath);
/** Decodes a marker; `abierto` when it names an existing folder; `ruta` in composed form. */
MarcadorAbierto abrirMarcador (const std::string& bookmark);
/** "Music" in the home folder of the user's account record; empty when there is none. */
std::string carpetaDeMusicaReal();

//==== text (Text.cpp) ====
/** The UTF-8 text in Unicode normalisation form C; invalid UTF-8 comes back unchanged. */
std::string aNFC (const std::string& text);
} // namespace corvantix::mac
