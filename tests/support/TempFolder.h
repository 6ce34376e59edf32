#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

/** A folder name no other test process can pick: CTest starts many at the same
    moment, and the framework's temporary names alone can then meet. */
inline juce::File uniqueTempFolder (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getNonexistentChildFile (name + "-" + juce::String ((int) getpid()) + "-" + juce::Uuid().toString().substring (0, 8), {}, false);
}
