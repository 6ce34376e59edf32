#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace corvantix::stretch
{
/** The windowed-sinc filter for one resampling step, tabulated at fine phases. Built once per
    step and shared by every resampler at that step (all tracks at one key share it); read-only
    once built. */
struct ResamplingTable
{
    static constexpr int phases = 512;
    double step = 1.0;
    int halfTaps = 0;             // input samples each side of the output's place
    std::vector<float> taps;      // (phases + 1) rows of 2 * halfTaps

    /** The shared table for step (input samples per output sample, 0.2 to 5). Allocates and
        locks: not for the audio thread. */
    static std::shared_ptr<const ResamplingTable> forStep (double step);
};

/** Resamples a stream by a fixed step: output sample j is the input read at j x step, from
    the first input sample on (what lies before it counts as silence). Sized by configure();
    push and pull then never allocate. */
class FixedRatioResampler
{
public:
    /** Not the audio thread. maxPush is the largest count one push() carries. */
    void configure (int channels, int maxPush, std::shared_ptr<const ResamplingTable> table);
    bool isConfigured() const noexcept { return table != nullptr; }
    double step() const noexcept { return table != nullptr ? table->step : 1.0; }
    /** Output samples that wait for input beyond the one they are read at. */
    int delay() const noexcept;

    void reset() noexcept;
    /** Takes n input samples per channel (n <= maxPush). */
    void push (const float* const* in, int n) noexcept;
    /** Writes up to n output samples that the input so far allows; returns how many. */
    int pull (float* const* out, int n) noexcept;

private:
    std::shared_ptr<const ResamplingTable> table;
    int channels = 0, capacity = 0;
    std::vector<std::vector<float>> held;   // input from absolute index heldStart on
    int64_t heldStart = 0, nextOut = 0;
    int heldCount = 0;
};
} // namespace corvantix::stretch
