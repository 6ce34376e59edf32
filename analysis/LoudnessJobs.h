#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The two loudness jobs: the answers they send, built on the job's own thread. */
namespace corvantix::analysis
{
    struct StemDeMezcla
    {
        juce::String path;
        float gain = 1.0f;
    };

    /** "MIX_LOUDNESS_RESULT": loudness and sample peak of the gained stereo mix (stems at
        another rate than the first are left out; every stem is cut at 20 minutes). */
    juce::var medirLaMezcla (const juce::String& id, const std::vector<StemDeMezcla>& stems, const std::function<bool()>& stop);

    /** "LOUDNESS_RESULT": the files summed to one mono signal at unit gain; a file at another
        rate is resampled to the first file's rate. */
    juce::var medirElGrupo (const juce::String& id, const juce::String& groupId, const juce::StringArray& paths,
                            const std::function<bool()>& stop);

    /** A page path as the loudness jobs read it: absolute as it stands, else behind "file://". */
    juce::File archivoDeMedida (const juce::String& text);
}
