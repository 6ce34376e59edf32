#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>

/** Bytes of memory available: the source set for the engine (the app's, or a test's), else the
    song loader's probe, -1 when neither is there. */
class AvailableMemory
{
public:
    using Source = std::function<juce::int64()>;

    /** loaderProbe: the loader's probe, read each time (the loader is built after the engine's parts). */
    explicit AvailableMemory (std::function<const Source&()> loaderProbe) : probe (std::move (loaderProbe)) {}

    void setSource (Source newSource) { source = std::move (newSource); }
    /** The set source itself; the song hands it to its loader. */
    const Source& getSource() const noexcept { return source; }

    juce::int64 now() const
    {
        if (source) return source();
        const auto& loaderProbe = probe();
        return loaderProbe ? loaderProbe() : -1;
    }

    /** Whether any figure can be had at all. */
    bool isKnown() const { return source || probe(); }

private:
    std::function<const Source&()> probe;
    Source source;
};
