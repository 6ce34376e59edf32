#pragma once

#include "engine/stretch/RealtimeStretcher.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace corvantix::audio
{
struct ParametrosDeEstirado
{
    double razon = 1.0;      // speed: the output runs razon times as fast as the source
    float semitonos = 0.0f;
    bool esVoz = false;
    bool esPercusiva = false;   // never transposed
    bool ventanaLarga = false;  // the normal window, whose transients land where the source has them (a song's live tempo)
    bool economico = false;     // one step cheaper than the above asks: the workers fell behind with it
    bool operator== (const ParametrosDeEstirado&) const = default;
};

/** Turns one track's source into its stretched and transposed output from any output
    position, handed out in chunks on demand. Worker thread only: seeding builds and primes a
    stretcher. With nothing to change the source is copied directly. */
class ProductorDeEstirado
{
public:
    /** Reads frames from source frame start into every channel; returns how many (0 at the end). */
    using Lectura = std::function<int (float* const* destination, int64_t start, int frames)>;

    ProductorDeEstirado (int channels, double sampleRate, int64_t sourceLength, Lectura read);

    /** Starts the output at output frame position (in the speed's own time base). */
    void seed (int64_t outputPosition, const ParametrosDeEstirado& params);
    /** Writes exactly frames frames; silence after the end of the source. */
    void produce (float* const* out, int frames);

    int64_t outputLength() const noexcept { return outputLengthFrames; }
    int64_t outputPosition() const noexcept { return outPos; }
    bool isDirect() const noexcept { return direct; }
    const ParametrosDeEstirado& parameters() const noexcept { return params; }
    /** Output frames the seed worked off: the stretcher's measured delay plus the preroll. */
    int latency() const noexcept { return discardFrames; }
    /** Source frames read ahead of a seed position so that it does not start from silence. */
    int prerollFrames() const noexcept;

    static constexpr int maxChunk = 4096;

private:
    int readSource (int64_t start, int frames);
    void step (float* const* out, int frames);
    int channels;
    double rate;
    int64_t sourceLength;
    Lectura read;
    ParametrosDeEstirado params;
    double ratio = 1.0;
    float gain = 1.0f;
    bool direct = true;
    int64_t outPos = 0, outputLengthFrames = 0;
    int discardFrames = 0;
    int64_t seedSource = 0, sinceSeed = 0;
    corvantix::stretch::RealtimeStretcher stretcher;
    corvantix::stretch::Preset stretcherPreset = corvantix::stretch::Preset::cheaper;
    std::vector<std::vector<float>> in, scratch;
    std::vector<float*> inPtrs, scratchPtrs;
    std::vector<float*> readPtrs, outPtrs;   // per call, kept to spare an allocation per chunk
};
} // namespace corvantix::audio
