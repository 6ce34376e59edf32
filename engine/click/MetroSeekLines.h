#pragma once

#include "engine/click/MetronomeAudioSource.h"

/** The "[METRO-SEEK]" lines written after a seek: which beat the click sounds next, how far from
    the seek it lies, and a warning when the seek lands just after a beat (that beat is skipped).
    Empty when the click has no beat left ahead. */
juce::StringArray metroSeekLines (double songSeconds, const MetronomeAudioSource::SeekView& view);
