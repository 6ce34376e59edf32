#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Path rules for what the page names inside the library. Pure except where a function
    says it touches the disk. Any thread. */
namespace corvantix::storage
{
/** A name the page gives for one file or folder: not empty, not only full stops, and with no
    slash, backslash or colon. */
bool esNombreSimple (const juce::String& name);

/** Steps from base into the relative path piece by piece (slash and backslash both split),
    each piece made a legal file name; empty, dot-only or still-separated pieces are skipped.
    With create set, missing folders are created. The result never lies outside base. */
juce::File resolveSubfolderSanitized (const juce::File& base, const juce::String& relative, bool create);

/** The pieces that resolveSubfolderSanitized steps through, in order. */
juce::StringArray piezasDeSubcarpeta (const juce::String& relative);

/** Whether a file or folder of this name directly in the storage root would take the place of
    one of the library's own files ("library.json"): the page never names those. */
bool esNombreReservadoDeLaRaiz (const juce::String& name);

/** Whether the file stays under root once every symbolic link is resolved (the deepest
    existing ancestor is resolved, the rest kept as written). Root itself counts as inside.
    Reads the disk (realpath). */
bool quedaDentroDeLaRaiz (const juce::File& file, const juce::File& root);

/** "file://" followed by the path, not percent-encoded. */
juce::String urlDelArchivo (const juce::File& file);

/** Base64 of the text's UTF-8 bytes. */
juce::String base64DelTexto (const juce::String& text);
} // namespace corvantix::storage
