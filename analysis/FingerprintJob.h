#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace corvantix::analysis
{
    /** "FINGERPRINT_AUDIO_RESULT" of one file (its first 20 minutes, folded to mono). The file
        is deleted afterwards when asked, but only inside the storage root or the temporary
        folder: a path from the page never deletes anything else. */
    juce::var huellaDelArchivo (const juce::String& id, const juce::String& path, bool deleteSourceAfterRead,
                                const std::function<bool()>& stop);
}
