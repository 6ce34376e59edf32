#pragma once

#include <cstdint>
#include <vector>

/** Landmark fingerprints: pairs of the strongest spectral peaks as 26-bit hashes, each with
    the time of its anchor peak, and a matcher that votes over time offsets. Pure. */
namespace corvantix::fingerprint
{
    struct FingerprintConfig
    {
        std::int32_t maxPeaksPerBand = 6;  // per band of 22 frames
        std::int32_t fanOut = 3;           // hashes per anchor
        std::int32_t minDeltaFrames = 3;
        std::int32_t maxDeltaFrames = 43;
    };

    struct LandmarkHash
    {
        std::uint32_t hash = 0;
        float offset = 0.0f;  // the anchor's time in seconds
    };

    struct Fingerprint
    {
        std::vector<LandmarkHash> hashes;
        double durationSeconds = 0.0;
    };

    struct FingerprintMatch
    {
        bool matched = false;
        std::int32_t votes = 0;
        double offsetSeconds = 0.0;  // how much later the query's material starts in the reference
        double score = 0.0;
    };

    Fingerprint computeFingerprint (const float* mono, std::int64_t count, double sampleRate, const FingerprintConfig& config);
    Fingerprint computeFingerprint (const std::vector<float>& mono, double sampleRate, const FingerprintConfig& config);

    FingerprintMatch matchFingerprints (const Fingerprint& reference, const Fingerprint& query, double binWidthSeconds,
                                        int minVotes, double minScore);
}
