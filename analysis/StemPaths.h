#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Reading stem paths and gains from a bridge message, and where the jobs may write. */
namespace corvantix::stems
{
    /** The path in the base64 twin of a field; empty for an empty, oversized (over 8192
        characters, logged under the label) or undecodable text. */
    juce::String rutaDesdeB64 (const juce::String& text, const char* label);

    /** Every element of an array as text (empty ones kept); anything else gives none. */
    juce::StringArray textosDe (const juce::var& list);

    /** An inline twin ("pathB64", "urlB64") when it decodes to a non-empty text, with no
        length limit, else the plain key's text. */
    juce::String rutaDelGemelo (const juce::var& object, const char* twinKey, const char* plainKey);

    /** The twin key + "B64" when it decodes to a non-empty path, else the plain key's text. */
    juce::String rutaDelJson (const juce::var& message, const char* key, const char* label);

    /** One path of a list with the index it had in the message, so values sent beside the
        list (the gains) stay with their stem after empty entries are dropped. */
    struct RutaConIndice
    {
        juce::String ruta;
        int indice = 0;
    };

    /** Index by index the decoded twin, else the plain element; empty results are dropped. */
    std::vector<RutaConIndice> rutasDelJson (const juce::var& message, const char* key, const char* label);

    /** `count` gains, 1 unless the array under the key holds a finite value above 0 there. */
    std::vector<float> gananciasDelJson (const juce::var& message, const char* key, int count);

    /** The gains of the kept paths, each read at its stem's own index in the message. */
    std::vector<float> gananciasDeLasRutas (const juce::var& message, const char* key, const std::vector<RutaConIndice>& rutas);

    /** An absolute path, or one behind "file://". Anything else (a relative path would resolve
        against the working folder) names no file: the result has an empty path. */
    juce::File resolverArchivo (const juce::String& text);

    /** Whether a job may create, replace or delete this file: it lies under the storage root
        (its temporary folder "tmp" included), the person chose it this session or the program
        itself wrote it there. Another program's file in the system's temporary folder is none
        of these. The write itself goes through the folder's handle, never through a link. */
    bool sePuedeEscribir (const juce::File& file);
}

namespace corvantix
{
    /** The detector work folder of a song: "tmp/detectar-por-la-musica-" + the id's letters
        and digits (lower case, at most 64) under the root; empty when either is empty. */
    juce::File carpetaDeLosGruposDelDetector (const juce::File& storageRoot, const juce::String& songId);
}
