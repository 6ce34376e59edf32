/*
 * Decides which track entries count towards a waveform and turns bar values into an array var.
 */
#include "media/WaveformTracks.h"

namespace corvantix::media
{
    bool pistaEntraEnLaOnda (const juce::var& entry)
    {
        if (entry.hasProperty ("enOnda"))
            return (bool) entry.getProperty ("enOnda", false);
        // A missing type reads as an empty string, matching neither name, so the entry counts.
        const auto type = entry.getProperty ("instrumentType", {}).toString();
        return type != "CLICK" && type != "CUES";
    }

    juce::var listaDeNumeros (const std::vector<float>& values)
    {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated ((int) values.size());
        for (const float x : values)
            a.add ((double) x);
        return a;
    }
}
