#pragma once

#include "storage/bundle/FrontendBundle.h"

#include <juce_core/juce_core.h>

/**
    The asset folders that ship beside the web front end: the click samples, the voice sets and
    whatever else the native side reads from the page's files. They live inside the front-end
    folder the program loads, one folder per kind:

        <app>/bin/Corvantix
        <app>/Resources/frontend/index.html            the sealed front end
        <app>/Resources/frontend/clicks/clic_high.wav   click of the sound "estandar" (accent)
        <app>/Resources/frontend/clicks/clic_low.wav    (normal beat); other sounds as
                                                        clic_<sound>_high / clic_<sound>_low
        <app>/Resources/frontend/cues/...               the default voice set; cues-en, cues-pt
                                                        and cues-es-nuevo for the other languages

    A file's key is its name without extension, lower-cased and trimmed; any audio format the
    program decodes serves (wav, mp3, flac, ogg, aiff, aif, m4a, aac). Files inside a sealed
    front end are read with readBundleFile and the front-end folder, so they may be enciphered.

    During development the program shows the development server's page instead and has no
    bundle; the folders are then found in a checkout: "public/<name>" (read as plain files) or
    "frontend/<name>" (a bundle folder) in the program's folder or one of its nine nearest parents.
*/
namespace corvantix_bundle
{
/** An asset folder and the front-end folder its files are read through (empty: plain files). */
struct CarpetaDeRecursos
{
    juce::File carpeta;
    juce::File bundle;

    bool found() const { return carpeta != juce::File(); }
};

/** The folder that holds the running program. */
juce::File carpetaDelPrograma();

/** Where the asset folder `name` ("clicks", "cues", "cues-en", ...) is: frontEnd/name when it is a
    folder (read through frontEnd), else the first development folder found from searchFrom
    upwards (see above); nothing found gives two empty files. Any thread. */
CarpetaDeRecursos findAssetDir (const juce::String& name, const juce::File& frontEnd = carpetaDelFrontend(),
                                const juce::File& searchFrom = carpetaDelPrograma());
} // namespace corvantix_bundle
