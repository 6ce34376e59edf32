/*
 * Makes songs whose content can be checked by position, and waits for asynchronous work on them.
 * The writer fills each FLAC from the sample formula, so a test can recompute what any frame
 * should hold. The pump then lets message-thread callbacks run until the test's condition holds.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>

/** Stems whose samples encode their own frame index, written as FLAC in the library layout
    "Songs/<songId>/<track>.flac" under a temporary storage root. */
namespace fixture
{
    // Before the division values span -30000 to 29999, after it -3750 to 3749. Stem 1, frame 0,
    // channel 1 gives (7922 - 30000) / 8 = -2759. Neighbouring frames can share a value.
    inline int16_t sampleOf (int stem, juce::int64 frame, int channel)
    {
        const auto v = (int) ((frame + stem * 7919 + channel * 3) % 60000) - 30000;
        return (int16_t) (v / 8);   // eight stems sum without clipping
    }

    inline bool writeFlac (const juce::File& f, int stem, juce::int64 frames, double rate = 44100.0)
    {
        f.getParentDirectory().createDirectory();
        f.deleteFile();
        juce::FlacAudioFormat flac;
        auto* out = new juce::FileOutputStream (f);
        std::unique_ptr<juce::AudioFormatWriter> w (flac.createWriterFor (out, rate, 2, 16, {}, 0));
        if (w == nullptr) return false;
        constexpr int block = 8192;
        std::vector<int> l (block), r (block);
        for (juce::int64 at = 0; at < frames; at += block)
        {
            const int n = (int) juce::jmin ((juce::int64) block, frames - at);
            for (int i = 0; i < n; ++i)
            {
                // The writer takes integers aligned to the top of 32 bits, so 16-bit samples move
                // up by 16.
                l[(size_t) i] = (int) sampleOf (stem, at + i, 0) * 65536;
                r[(size_t) i] = (int) sampleOf (stem, at + i, 1) * 65536;
            }
            const int* chans[] = { l.data(), r.data(), nullptr };
            if (! w->write (chans, n)) return false;
        }
        return true;
    }

    inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end) return false;
            // Sleeping here instead would block the very callbacks the condition may wait for.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        return true;
    }
}
