#pragma once

#include "engine/voiceinput/MicrophoneInput.h"
#include "voice/VoiceInputDevice.h"

/** The voice commands' microphone device handed to the engine as its microphone; the
    recogniser and the level meter read the capture beside it. */
class VoiceMicrophone : public corvantix::voiceinput::MicrophoneInput
{
public:
    explicit VoiceMicrophone (std::function<void (const juce::String&)> log) : dispositivo (std::move (log)) {}

    juce::String abrir() override { return dispositivo.abrir(); }
    void cerrar (bool inmediato) override { dispositivo.cerrar (inmediato); }
    void armarCierreDiferido() override { dispositivo.armarCierreDiferido(); }
    void alPasarElTick (juce::uint32 ahoraMs) override { dispositivo.alPasarElTick (ahoraMs); }
    juce::StringArray listarEntradas() override { return dispositivo.listarEntradas(); }
    juce::String entradaActual() override { return dispositivo.entradaActual(); }
    juce::String tipoDeDriver() override { return dispositivo.tipoDeDriver(); }
    juce::String elegirEntrada (const juce::String& nombre) override { return dispositivo.elegirEntrada (nombre); }
    void recordarEntradaGuardada (const juce::String& nombre) override { dispositivo.recordarEntradaGuardada (nombre); }
    bool tomarPerdidaDelDispositivo() override { return dispositivo.getCaptura().tomarPerdidaDelDispositivo(); }

    VoiceCaptureCallback& getCaptura() noexcept { return dispositivo.getCaptura(); }
    VoiceInputDevice& getDevice() noexcept { return dispositivo; }

    /** A factory that builds the device and leaves its address in *hecho for the capture's readers. */
    static corvantix::voiceinput::MicrophoneFactory factory (VoiceMicrophone** hecho = nullptr)
    {
        return [hecho] (std::function<void (const juce::String&)> log) -> std::unique_ptr<corvantix::voiceinput::MicrophoneInput>
        {
            auto m = std::make_unique<VoiceMicrophone> (std::move (log));
            if (hecho != nullptr)
                *hecho = m.get();
            return m;
        };
    }

private:
    VoiceInputDevice dispositivo;
};
