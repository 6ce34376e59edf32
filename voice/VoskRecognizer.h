#pragma once

#include "voice/VoiceCaptureCallback.h"
#include "voice/VoskLibrary.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/**
    Offline recognition of spoken commands: one line of text per listening period, matched
    against the grammar the page sets. A thread ("voz-reconocedor") loads the speech library
    from the program's own folder, the model of one language, and then follows the capture's
    listening flag: reset on its rising edge, audio fed while it stays up, the final result on
    its falling edge. Owned by the main component, on the engine's capture callback.
*/
class VoskRecognizer : private juce::Thread
{
public:
    enum class Estado { Apagado = 0, SinLibreria = 1, SinModelo = 2, Listo = 3, Fallo = 4 };

    explicit VoskRecognizer (VoiceCaptureCallback& captura);
    ~VoskRecognizer() override;

    /** Message thread: a full stop, then the thread starts on these folders. */
    void encender (const juce::File& carpetaModelo, const juce::File& carpetaLibreria);
    /** Message thread: the thread is asked to end and waited for (never killed), every handle
        freed, the library closed; publishes Apagado. */
    void apagar();
    /** Any thread: the grammar the recogniser takes at its next chance. */
    void ponerGramatica (const juce::StringArray& frases);
    static juce::String construirJson (const juce::StringArray& frases);

    /** Recogniser thread: (text, captured samples, fed samples, peak, phrases in the grammar). */
    std::function<void (const juce::String&, std::uint64_t, std::uint64_t, float, int)> alReconocer;
    /** Message thread: (state, detail, code, path). */
    std::function<void (Estado, const juce::String&, const juce::String&, const juce::String&)> alCambiarEstado;

    Estado getEstado() const noexcept { return estado.load(); }

    /** The page's events for both callbacks. */
    static juce::var eventoReconocido (const juce::String& texto, std::uint64_t capturadas, std::uint64_t alReconocedor, float pico, int frases);
    static juce::var eventoDeEstado (Estado estado, const juce::String& detalle, const juce::String& codigo, const juce::String& ruta);

    /** Cleans a recognised JSON text's "text" for a capture's file name ("VACIO" when empty). */
    static juce::String nombreDeCaptura (const juce::String& textoReconocido);

private:
    void run() override;
    void publicar (Estado, const juce::String& detalle, const juce::String& codigo, const juce::String& ruta);
    void aplicarGramaticaPendiente();
    void alimentar (const float* muestras, std::size_t n);
    void emitirResultado (const char* json);
    void guardarLoOido (const juce::String& json);
    void dejarGramaticaEnDisco (const juce::String& texto);
    void liberarTodo();
    juce::File carpetaDeVoz() const { return carpetaModelo.getParentDirectory(); }

    VoiceCaptureCallback& captura;
    juce::File carpetaModelo, carpetaLibreria;
    VoskLibrary libreria;
    void* modelo = nullptr;
    void* reconocedor = nullptr;
    std::uint64_t alReconocedorCount = 0;
    bool audioPendiente = false, esperaAnunciada = false;
    std::vector<float> escalado, grabacion;
    int frasesPendientes = 0, frasesVigentes = 0;
    std::atomic<Estado> estado { Estado::Apagado };

    juce::CriticalSection lockDeGramatica;   // the library is never called under it
    juce::String gramaticaPendiente;
    bool hayGramaticaPendiente = false;

    std::shared_ptr<std::atomic<bool>> vivo = std::make_shared<std::atomic<bool>> (true);
};
