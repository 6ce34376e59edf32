#pragma once

#include "media/LowPriorityRun.h"

#include <juce_core/juce_core.h>

namespace corvantix
{
    /** Deletes a song's detector work folder, only when the root is a valid storage root and
        the folder is a real directory "tmp/detectar-por-la-musica-..." inside it. */
    bool soltarGruposDelDetector (const juce::File& storageRoot, const juce::String& songId);
}
