#pragma once

#include <array>
#include <cstdint>
#include <vector>

/** Integrated loudness after ITU-R BS.1770: K-weighting, gated 400 ms blocks, LUFS. Pure. */
namespace corvantix::audio
{
    /** One second-order section {b0, b1, b2, a1, a2}, a0 normalised to 1. */
    using Biquad = std::array<double, 5>;

    struct KWeighting
    {
        Biquad shelf {};     // the high-shelf pre-filter
        Biquad highPass {};  // the high-pass filter
    };

    /** The filters at any rate; a rate of 0 or less gives two pass-through sections. */
    KWeighting computeKWeightingCoeffs (double sampleRate);

    struct LoudnessResult
    {
        double lufs = 0.0;
        bool valid = false;
    };

    class LoudnessMeter
    {
    public:
        LoudnessMeter (int channels, double sampleRate);

        /** Interleaved frames; a null pointer or a count of 0 does nothing. */
        void addFrames (const float* interleaved, std::int64_t frames);
        LoudnessResult integratedLoudness() const;

        int getChannels() const noexcept { return channels; }
        std::int64_t getBlockLength() const noexcept { return blockLength; }
        std::int64_t getHop() const noexcept { return hop; }

    private:
        int channels;
        double rate;
        KWeighting k;
        std::vector<double> state;  // per channel: shelf s1, s2, high-pass s1, s2
        std::int64_t blockLength, hop;
        std::vector<double> ring;
        std::size_t ringIndex = 0;
        double runningSum = 0.0;
        std::uint64_t framesSeen = 0;
        std::vector<double> blockPowers;
    };

    LoudnessResult measureIntegratedLoudness (const float* interleaved, std::int64_t frames, int channels, double sampleRate);
    /** The whole array: channels below 2 count as 1, a trailing partial frame is ignored. */
    LoudnessResult measureIntegratedLoudness (const std::vector<float>& interleaved, int channels, double sampleRate);

    double loudnessOffsetDb (double loudness, double target);
    /** The median of the valid entries (mean of the middle two for an even count). */
    LoudnessResult medianLoudness (const std::vector<LoudnessResult>& results);
    /** target - loudness per valid entry, 0 for the others. */
    std::vector<double> normalizationOffsetsDb (const std::vector<LoudnessResult>& results, double targetLufs);

    struct MedicionDeMezcla
    {
        bool valid = false;
        double lufs = 0.0;
        double peakDbfs = -200.0;
    };

    /** A stereo mix of gained stems measured block by block: loudness and sample peak. */
    class MedidorDeMezcla
    {
    public:
        explicit MedidorDeMezcla (double sampleRate);

        void empezarBloque (int frames);
        /** A mono stem feeds both sides. False (nothing added) for a gain that is 0 or not
            finite, no channels or null pointers. */
        bool sumarPista (const float* const* channels, int numChannels, int frames, float gain);
        void cerrarBloque();
        MedicionDeMezcla resultado() const;

    private:
        LoudnessMeter meter;
        std::vector<float> left, right, scratch;
        int blockFrames = 0;
        float peak = 0.0f;
    };
}
