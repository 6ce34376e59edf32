#pragma once

#include "platform/linux/SamplePages.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

// Header only: the stretch renders below the loader make channels too.

/** Frees a channel's samples the way they were taken. */
struct Int16SamplesRelease
{
    std::size_t mappedBytes = 0;   // 0: from the heap
    void operator() (int16_t* p) const noexcept
    {
        if (mappedBytes > 0)
            corvantix::memory::unmapSamplePages (p, mappedBytes);
        else
            delete[] p;
    }
};

/** One channel of a track held in memory as 16-bit samples. A long one lives in memory mapped
    for it alone (platform/linux/SamplePages.h); a short one on the heap. */
struct Int16Channel
{
    using Release = Int16SamplesRelease;

    std::unique_ptr<int16_t[], Release> datos;
    juce::int64 largo = 0;

    Int16Channel() = default;
    /** Silence; a long channel takes memory only as it is written. */
    explicit Int16Channel (juce::int64 frames) : datos (allocate (frames, true)), largo (frames) {}
    /** For a decoder that writes every frame itself: no zero fill that it would overwrite. */
    enum Uninitialised { uninitialised };
    Int16Channel (juce::int64 frames, Uninitialised) : datos (allocate (frames, false)), largo (frames) {}

    /** Grows to `frames`, the samples held kept and the new ones undefined, without a copy
        for a long channel (whose samples may move). False, the channel unchanged, when the
        memory is not there. */
    bool growTo (juce::int64 frames)
    {
        if (frames <= largo) return true;
        auto& release = datos.get_deleter();
        if (release.mappedBytes > 0)
        {
            auto* grown = static_cast<int16_t*> (corvantix::memory::growSamplePages (datos.get(), release.mappedBytes, bytesOf (frames)));
            if (grown == nullptr) return false;
            // The old address is gone with the growth: it must not be unmapped again.
            (void) datos.release();
            datos.reset (grown);
            datos.get_deleter().mappedBytes = bytesOf (frames);
            largo = frames;
            return true;
        }
        try
        {
            Int16Channel grown (frames, uninitialised);
            std::copy (datos.get(), datos.get() + largo, grown.datos.get());
            *this = std::move (grown);
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

private:
    static std::size_t bytesOf (juce::int64 frames) { return (std::size_t) std::max<juce::int64> (0, frames) * sizeof (int16_t); }

    static std::unique_ptr<int16_t[], Release> allocate (juce::int64 frames, bool zeroed)
    {
        const auto bytes = bytesOf (frames);
        const auto count = bytes / sizeof (int16_t);
        if (bytes < corvantix::memory::kSamplePagesMinBytes)
            return { zeroed ? new int16_t[count]() : new int16_t[count], {} };
        // A mapping reads as zero until written: no fill either way.
        auto* p = static_cast<int16_t*> (corvantix::memory::mapSamplePages (bytes));
        if (p == nullptr) throw std::bad_alloc();
        return { p, { bytes } };
    }
};
