#pragma once

#include "engine/output/CallbackTimer.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

namespace corvantix::devices
{
/** Device types that never report hot-plug (the framework's ALSA type) are rescanned once a
    second, so a card plugged in or pulled out reaches the settings screen and the watchdog.

    Needs the device manager, whether the tick heard audio, whether the output is lost, the
    watchdog's reconnect and the device list's send. Message thread only. */
class DeviceListRescan
{
public:
    struct Needs
    {
        juce::AudioDeviceManager& manager;
        const bool& audioActive;   // the tick heard audio in its last turn
        std::function<bool()> outputLost;
        std::function<void()> reconnect;
        std::function<void()> sendDeviceList;
        std::function<void (const juce::String&)> log;
    };
    explicit DeviceListRescan (Needs needs);

    /** Once started, every second: rescans the current type when it is one of those types and
        sends "AUDIO_DEVICES_LIST" when its output names changed. */
    void start();
    void stop() { revisorDeLaLista.stopTimer(); }
    void revisarLaListaDeDispositivos();
    /** The types that get the rescan ("ALSA" by default). */
    void setTiposSinAvisoDeCambios (juce::StringArray types) { tiposSinAvisoDeCambios = std::move (types); }

private:
    Needs needs;
    juce::StringArray tiposSinAvisoDeCambios { "ALSA" };
    juce::String tipoRevisado;
    juce::StringArray ultimaListaRevisada;
    CallbackTimer revisorDeLaLista;
};
} // namespace corvantix::devices
