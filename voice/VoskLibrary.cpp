/*
 * Loads the speech library from one exact path and fills a table of function pointers from it.
 * cargar starts from a closed state, and the pointers are valid only until cerrar, so models and
 * recognisers made through them must be freed before that.
 */
#include "voice/VoskLibrary.h"

namespace
{
template <typename Fn>
bool resolver (juce::DynamicLibrary& lib, const char* nombre, Fn& destino)
{
    // Fn is deduced from the table's field, so the cast takes that field's signature; the library
    // cannot confirm it matches.
    destino = reinterpret_cast<Fn> (lib.getFunction (nombre));
    return destino != nullptr;
}
} // namespace

bool VoskLibrary::cargar (const juce::File& carpeta, Fallo& fallo)
{
    cerrar();
    const auto archivo = carpeta.getChildFile (nombreDelArchivo);
    const auto ruta = archivo.getFullPathName();
    if (! archivo.existsAsFile())
    {
        fallo = { juce::String::fromUTF8 ("No est\xc3\xa1 ") + ruta, "libreria-no-esta", ruta };
        return false;
    }

    libreria = std::make_unique<juce::DynamicLibrary>();
    if (! libreria->open (ruta))
    {
        fallo = { "No pude abrir " + ruta + juce::String::fromUTF8 (" (\xc2\xbf" "faltan sus dependencias en la misma carpeta?)"), "libreria-no-abrio", ruta };
        libreria.reset();
        return false;
    }

    auto& lib = *libreria;
    auto& t = funciones;
    // The chain stops at the first missing name, leaving later fields null.
    const bool completa = resolver (lib, "vosk_model_new", t.vosk_model_new) && resolver (lib, "vosk_model_free", t.vosk_model_free)
                          && resolver (lib, "vosk_recognizer_new_grm", t.vosk_recognizer_new_grm)
                          && resolver (lib, "vosk_recognizer_free", t.vosk_recognizer_free)
                          && resolver (lib, "vosk_recognizer_reset", t.vosk_recognizer_reset)
                          && resolver (lib, "vosk_recognizer_accept_waveform_f", t.vosk_recognizer_accept_waveform_f)
                          && resolver (lib, "vosk_recognizer_result", t.vosk_recognizer_result)
                          && resolver (lib, "vosk_recognizer_final_result", t.vosk_recognizer_final_result)
                          && resolver (lib, "vosk_set_log_level", t.vosk_set_log_level);
    resolver (lib, "vosk_recognizer_set_grm", t.vosk_recognizer_set_grm);   // optional
    if (! completa)
    {
        fallo = { juce::String::fromUTF8 ("La librer\xc3\xad" "a carg\xc3\xb3 pero le faltan funciones \xe2\x80\x94 \xc2\xbfversi\xc3\xb3n incompatible?"),
                  "libreria-incompleta", {} };
        // No partial table is left to call. cargada() still answers true here, so callers must go
        // by the result of cargar.
        funciones = {};
        return false;   // stays loaded until closed
    }
    return true;
}

void VoskLibrary::cerrar()
{
    // Cleared before the library is unloaded, so no pointer in the table refers to unmapped code.
    funciones = {};
    if (libreria != nullptr)
        libreria->close();
    libreria.reset();
}
