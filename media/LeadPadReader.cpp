/*
 * Wraps a reader so that its audio starts after a stretch of silence, with positions shifted by
 * padFrames. A request is split in two: the part inside the pad is zeroed here and the rest goes
 * to the inner reader. wrapWithLeadPad hands back the same reader when there is nothing to add,
 * and leadPadFramesOf recognises the wrapper by its type.
 */
#include "media/LeadPadReader.h"

#include <cmath>

namespace corvantix::loading
{
    namespace
    {
        class LeadPadReader : public juce::AudioFormatReader
        {
        public:
            LeadPadReader (std::unique_ptr<juce::AudioFormatReader> r, juce::int64 pad)
                : juce::AudioFormatReader (nullptr, r->getFormatName()), inner (std::move (r)), padFrames (pad)
            {
                sampleRate = inner->sampleRate;
                bitsPerSample = inner->bitsPerSample;
                lengthInSamples = inner->lengthInSamples + padFrames;
                numChannels = inner->numChannels;
                usesFloatingPointData = inner->usesFloatingPointData;
            }

            // With padFrames 100, start 60 and num 100, silent is 40 and the inner reader supplies
            // 60 frames from its frame 0. From start 150, silent is 0 and the inner read begins at
            // 50.
            bool readSamples (int* const* dest, int numDest, int startOffset, juce::int64 start, int num) override
            {
                // Silence before the audio; the framework already cleared what lies past the end.
                const int silent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) num, padFrames - start);
                // An integer 0 has the same bits as float 0.0, so this is silence for either
                // sample type.
                for (int c = 0; c < numDest; ++c)
                    if (dest[c] != nullptr)
                        std::fill (dest[c] + startOffset, dest[c] + startOffset + silent, 0);
                if (silent >= num) return true;
                std::vector<int*> shifted ((size_t) numDest);
                for (int c = 0; c < numDest; ++c)
                    shifted[(size_t) c] = dest[c] != nullptr ? dest[c] + startOffset + silent : nullptr;
                return inner->read (shifted.data(), numDest, start + silent - padFrames, num - silent, false);
            }

            juce::int64 getPadFrames() const noexcept { return padFrames; }

        private:
            std::unique_ptr<juce::AudioFormatReader> inner;
            juce::int64 padFrames;
        };
    }

    std::unique_ptr<juce::AudioFormatReader> wrapWithLeadPad (std::unique_ptr<juce::AudioFormatReader> reader, double padSeconds)
    {
        if (reader == nullptr) return nullptr;
        // Written as a negation so that NaN also returns the reader unchanged.
        if (! (padSeconds > 0.0)) return reader;
        const auto pad = (juce::int64) std::llround (padSeconds * reader->sampleRate);
        if (pad <= 0) return reader;
        return std::make_unique<LeadPadReader> (std::move (reader), pad);
    }

    juce::int64 leadPadFramesOf (const juce::AudioFormatReader& reader)
    {
        const auto* padded = dynamic_cast<const LeadPadReader*> (&reader);
        return padded != nullptr ? padded->getPadFrames() : 0;
    }
}
