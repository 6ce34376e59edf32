#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The track entries a waveform is drawn from, as the engine and the analysis threads both
    read them, and the waveform's lists as the page gets them. */
namespace corvantix::media
{
    /** "enOnda" decides when present; otherwise everything but the click and cue tracks. */
    bool pistaEntraEnLaOnda (const juce::var& entry);

    /** Marks a track entry whose file already starts with the song's lead-in pad (a tempo or
        key render): its waveform is not shifted again. */
    inline constexpr const char* kPadIncluido = "padIncluido";

    /** A list of bar values as the page receives it. */
    juce::var listaDeNumeros (const std::vector<float>& values);
}
