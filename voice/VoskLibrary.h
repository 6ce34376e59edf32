#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The speech library's C interface, looked up by name in a library file loaded at run time.
    `vosk_recognizer_set_grm` is optional (some builds lack it: the recogniser is then rebuilt
    with the new grammar); every other function must resolve. */
struct VoskFunciones
{
    void* (*vosk_model_new) (const char*) = nullptr;
    void (*vosk_model_free) (void*) = nullptr;
    void* (*vosk_recognizer_new_grm) (void*, float, const char*) = nullptr;
    void (*vosk_recognizer_free) (void*) = nullptr;
    void (*vosk_recognizer_set_grm) (void*, const char*) = nullptr;
    void (*vosk_recognizer_reset) (void*) = nullptr;
    int (*vosk_recognizer_accept_waveform_f) (void*, const float*, int) = nullptr;
    const char* (*vosk_recognizer_result) (void*) = nullptr;
    const char* (*vosk_recognizer_final_result) (void*) = nullptr;
    void (*vosk_set_log_level) (int) = nullptr;
};

class VoskLibrary
{
public:
    static constexpr const char* nombreDelArchivo = "libvosk.so";

    struct Fallo
    {
        juce::String detalle, codigo, ruta;
    };

    /** Opens carpeta/"libvosk.so" (that path only, never a search) and resolves the table. */
    bool cargar (const juce::File& carpeta, Fallo& fallo);
    void cerrar();
    bool cargada() const noexcept { return libreria != nullptr; }
    const VoskFunciones& f() const noexcept { return funciones; }

private:
    std::unique_ptr<juce::DynamicLibrary> libreria;
    VoskFunciones funciones;
};
