#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvantix
{
    /** Runs heavy work once on a short-lived low-priority thread and returns when it is done;
        when that thread cannot start, the work runs on the calling thread. */
    void correrEnHiloDePrioridadBaja (const std::function<void()>& work);

    /** Deletes a song's detector work folder, only when the root is a valid storage root and
        the folder is a real directory "tmp/detectar-por-la-musica-..." inside it. */
    bool soltarGruposDelDetector (const juce::File& storageRoot, const juce::String& songId);
}
