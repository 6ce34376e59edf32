// Device types that never report hot-plug (the framework's ALSA type) are rescanned once a
// second here, so a card plugged in or pulled out reaches the settings screen and the watchdog.
#include "engine/devices/DeviceListRescan.h"

namespace corvantix::devices
{
DeviceListRescan::DeviceListRescan (Needs n) : needs (std::move (n))
{
    revisorDeLaLista.callback = [this] { revisarLaListaDeDispositivos(); };
}

void DeviceListRescan::start()
{
    revisorDeLaLista.startTimer (1000);
}

void DeviceListRescan::revisarLaListaDeDispositivos()
{
    auto* type = needs.manager.getCurrentDeviceTypeObject();
    if (type == nullptr || ! tiposSinAvisoDeCambios.contains (type->getTypeName()))
    {
        tipoRevisado = {};
        ultimaListaRevisada.clear();
        return;
    }
    // A rescan while music plays could cost a block; a lost output is rescanned regardless.
    if (needs.audioActive && ! needs.outputLost())
        return;

    type->scanForDevices();
    const auto names = type->getDeviceNames (false);
    const bool firstLook = tipoRevisado != type->getTypeName();
    const auto previous = ultimaListaRevisada;
    tipoRevisado = type->getTypeName();
    ultimaListaRevisada = names;
    if (firstLook || previous == names)
        return;

    juce::StringArray added, removed;
    for (const auto& n : names)
        if (! previous.contains (n))
            added.add (n);
    for (const auto& n : previous)
        if (! names.contains (n))
            removed.add (n);
    needs.log ("[AUDIO-DEV] lista de dispositivos cambiada (" + tipoRevisado + "): +[" + added.joinIntoString (", ")
                      + "] -[" + removed.joinIntoString (", ") + "]");

    // The open device missing from the list is left open: a busy card can drop out of a rescan
    // while it plays. If it is really gone its callbacks stop and the watchdog declares it lost.
    if (needs.outputLost())
        needs.reconnect();
    needs.sendDeviceList();
}
} // namespace corvantix::devices
