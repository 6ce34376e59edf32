#pragma once

#include <juce_core/juce_core.h>

/** Where a path the page names may lead. The page names library content (inside the storage
    root), the blobs it left in the temporary folder, or what the person chose in a native dialog
    this session; every dialog's answer is remembered here as it comes. Links are resolved
    before any comparison. Any thread. */
namespace corvantix::storage
{
/** A chosen file, or a chosen folder and everything below it. */
void recordarEleccion (const juce::File& chosen);
bool fueElegida (const juce::File& file);
/** The chosen file or folder that file lies in (the first chosen), or an empty File. */
juce::File eleccionQueContiene (const juce::File& file);
/** A file the program itself wrote in the system's temporary folder for the page (a blob). */
void recordarEscritaPorElPrograma (const juce::File& written);
bool fueEscritaPorElPrograma (const juce::File& file);
/** Tests: forgets every choice. */
void olvidarElecciones();

/** Inside the storage root, written by the program this session, or chosen this session. */
bool rutaDeLaPaginaPermitida (const juce::File& file);

/** The error the page gets for any other path. */
inline constexpr const char* rutaFueraDeLaBiblioteca = "ruta_fuera_de_la_biblioteca";
} // namespace corvantix::storage
