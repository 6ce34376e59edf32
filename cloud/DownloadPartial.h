#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

/** The name a download is written under beside its target until its checks pass. It is the
    download's own: the start sweep removes only these, so the transcoder's and a file move's
    temporaries beside it (also ending ".part") are never taken for a dead download. */
namespace corvantix::downloads
{
inline constexpr const char* partialSuffix = ".download.part";

inline juce::File partialOf (const juce::File& target)
{
    return target.getSiblingFile ("." + target.getFileName() + partialSuffix);
}

inline bool isPartialName (const juce::String& name)
{
    return name.startsWithChar ('.') && name.endsWith (partialSuffix) && name.length() > (int) std::strlen (partialSuffix) + 1;
}
} // namespace corvantix::downloads
