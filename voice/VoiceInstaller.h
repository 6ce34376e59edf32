#pragma once

#include "platform/EventSink.h"
#include "voice/ModelFolders.h"

#include <juce_core/juce_core.h>

#include <atomic>

/**
    Installs speech models on demand: a thread ("voz-instalador") downloads a model's zip
    package, checks it against its SHA-256, unpacks it in a work folder, finds the folder with
    a complete model and swaps it in under the storage root's "voz" folder, putting the
    earlier model of that language back when anything fails. Owned by the main component;
    reports "VOICE_INSTALL_*" through the shared sink. Also answers where the speech library
    is and which models are installed.
*/
class VoiceInstaller : public ReportsThroughSink, private juce::Thread
{
public:
    struct Pedido
    {
        juce::String codigo, url;
        juce::int64 bytes = 0;
        juce::String sha256;
    };

    VoiceInstaller();
    ~VoiceInstaller() override;

    /** Message thread: starts an install unless one runs (then false). The code must already
        pass corvantix::voice::codigoDeIdiomaValido. */
    bool instalar (const Pedido& pedido);
    /** Message thread: the code being installed, else empty. */
    juce::String enCurso() const;
    /** Message thread: the running install stops at its next check. */
    void cancelarInstalacion();

    static juce::File carpetaDeVoz();
    static corvantix::voice::EstadoLocal estadoLocal();
    /** The speech library's folder: "lib" beside the program (where the build and the setup
        put it). Never a folder the user's files live in. */
    static juce::File carpetaDeLaLibreria();
    /** Tests: another folder for the library (empty: the program's own). */
    static void setCarpetaDeLaLibreria (const juce::File& carpeta);
    static bool tieneLibreria (const juce::File& carpeta);
    static bool modeloCompletoEn (const juce::File& carpeta);

private:
    void run() override;
    /** The install itself; its work files are gone when it returns. */
    void instalarAqui();
    bool bajar (const juce::File& parte);
    void fallar (const juce::String& error, const juce::String& motivo, const juce::var& extra = {});
    juce::var mensaje (const juce::String& accion, const juce::var& extra = {}) const;
    void progreso (int porcentaje, const char* fase, juce::int64 recibidos = -1);

    Pedido pedido;
    std::atomic<bool> cancelar { false };
    /** From the request until the outcome is sent: the page never hears of an end while
        the install still counts as running. */
    std::atomic<bool> activo { false };
    juce::var desenlace;   // installer thread only
};
