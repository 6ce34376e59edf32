/*
 * Resamples a stream with a Kaiser-windowed sinc whose taps are tabulated per phase and shared
 * between resamplers of equal step. configure() sizes the buffers, then push() appends input and
 * pull() writes the outputs that this input covers. Positions are absolute sample indices counted
 * from the last reset(): nextOut is the next output and heldStart the input sample at the front of
 * held. Each place is computed afresh from nextOut, so rounding errors do not add up over a long
 * stream.
 */
#include "engine/stretch/FixedRatioResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace corvantix::stretch
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kZeroCrossings = 16.0;   // each side, at the cut-off
constexpr double kPassBand = 0.94;        // of the lower Nyquist frequency
constexpr double kKaiserBeta = 9.0;       // about 90 dB of stop band

// Power series of the modified Bessel function I0, which shapes the Kaiser window; it ends once a
// term adds less than 1e-12 of the sum.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

std::shared_ptr<const ResamplingTable> build (double step)
{
    auto t = std::make_shared<ResamplingTable>();
    t->step = step;
    // Above step 1 the cut-off falls with the output's Nyquist frequency to prevent aliasing, and
    // the filter widens to match: step 1 gives ceil (16 / 0.94) = 18 taps a side, step 2 gives
    // ceil (16 / 0.47) = 35.
    const double cutoff = kPassBand * std::min (1.0, 1.0 / step);
    t->halfTaps = (int) std::ceil (kZeroCrossings / cutoff);
    const int width = 2 * t->halfTaps;
    // The extra row, for phase 1, lets pull() blend row p with row p + 1 without a special case at
    // the last phase.
    t->taps.assign ((size_t) (ResamplingTable::phases + 1) * (size_t) width, 0.0f);
    const double i0Beta = besselI0 (kKaiserBeta);
    std::vector<double> row ((size_t) width);
    for (int p = 0; p <= ResamplingTable::phases; ++p)
    {
        const double phase = (double) p / ResamplingTable::phases;
        double sum = 0;
        for (int k = 0; k < width; ++k)
        {
            const double x = (double) (k - t->halfTaps + 1) - phase;
            const double u = x / (double) t->halfTaps;
            const double window = std::abs (u) < 1.0 ? besselI0 (kKaiserBeta * std::sqrt (1.0 - u * u)) / i0Beta : 0.0;
            const double arg = kPi * cutoff * x;
            const double sinc = std::abs (arg) < 1e-12 ? 1.0 : std::sin (arg) / arg;
            row[(size_t) k] = cutoff * sinc * window;
            sum += row[(size_t) k];
        }
        // Each phase passes a constant unchanged.
        for (int k = 0; k < width; ++k)
            t->taps[(size_t) p * (size_t) width + (size_t) k] = (float) (row[(size_t) k] / sum);
    }
    return t;
}
} // namespace

std::shared_ptr<const ResamplingTable> ResamplingTable::forStep (double step)
{
    step = std::isfinite (step) ? std::clamp (step, 0.2, 5.0) : 1.0;
    static std::mutex lock;
    static std::map<double, std::weak_ptr<const ResamplingTable>> tables;
    // Held through build(), so that two callers with one step cannot build the table twice.
    std::lock_guard<std::mutex> g (lock);
    if (auto shared = tables[step].lock())
        return shared;
    auto made = build (step);
    tables[step] = made;
    // Tables nobody holds any more are forgotten.
    for (auto it = tables.begin(); it != tables.end();)
        it = it->second.expired() ? tables.erase (it) : std::next (it);
    return made;
}

void FixedRatioResampler::configure (int numChannels, int maxPush, std::shared_ptr<const ResamplingTable> t)
{
    table = std::move (t);
    channels = std::max (1, numChannels);
    const int h = table != nullptr ? table->halfTaps : 0;
    // Room for one full push on top of the input that the filter still reads.
    capacity = std::max (1, maxPush) + 2 * h + (int) std::ceil (step()) + 16;
    held.assign ((size_t) channels, std::vector<float> ((size_t) capacity, 0.0f));
    reset();
}

int FixedRatioResampler::delay() const noexcept
{
    // At step 1 this is 18 + 1 = 19 samples, at step 0.5 it is 36 + 1 = 37.
    return table != nullptr ? (int) std::ceil ((double) table->halfTaps / table->step) + 1 : 0;
}

void FixedRatioResampler::reset() noexcept
{
    if (table == nullptr)
        return;
    // The silence before the first input sample, as far back as the first output reads.
    heldStart = -table->halfTaps;
    heldCount = table->halfTaps;
    nextOut = 0;
    for (auto& h : held)
        std::fill (h.begin(), h.begin() + heldCount, 0.0f);
}

void FixedRatioResampler::push (const float* const* in, int n) noexcept
{
    if (table == nullptr || n <= 0)
        return;
    // Input the next output no longer reads is dropped first.
    const auto first = (int64_t) std::floor ((double) nextOut * table->step) - table->halfTaps + 1;
    const int drop = (int) std::clamp<int64_t> (first - heldStart, 0, heldCount);
    if (drop > 0)
    {
        for (auto& h : held)
            std::memmove (h.data(), h.data() + drop, sizeof (float) * (size_t) (heldCount - drop));
        heldStart += drop;
        heldCount -= drop;
    }
    // Input beyond the free room is cut off rather than written past the buffer.
    n = std::min (n, capacity - heldCount);
    for (int c = 0; c < channels; ++c)
        std::memcpy (held[(size_t) c].data() + heldCount, in[c], sizeof (float) * (size_t) n);
    heldCount += n;
}

int FixedRatioResampler::pull (float* const* out, int n) noexcept
{
    if (table == nullptr)
        return 0;
    const int h = table->halfTaps, width = 2 * h;
    const int64_t end = heldStart + heldCount;
    int made = 0;
    for (; made < n; ++made)
    {
        const double at = (double) nextOut * table->step;
        const auto whole = (int64_t) std::floor (at);
        if (whole + h >= end)
            break;   // its last input sample has not come yet
        // At step 1.25, output 1 lies at 1.25: whole is 1 and fine is 0.25 x 512 = 128, so row 128
        // is used with weight 0.
        const double fine = (at - (double) whole) * ResamplingTable::phases;
        const int p = std::min ((int) fine, ResamplingTable::phases - 1);
        const float w = (float) (fine - p);
        const float* row0 = table->taps.data() + (size_t) p * (size_t) width;
        const float* row1 = row0 + width;
        // push() drops only input before this place, so the index cannot be negative.
        const auto from = (size_t) (whole - h + 1 - heldStart);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = held[(size_t) c].data() + from;
            float a = 0, b = 0;
            for (int k = 0; k < width; ++k)
            {
                a += x[k] * row0[k];
                b += x[k] * row1[k];
            }
            out[c][made] = a + w * (b - a);
        }
        ++nextOut;
    }
    return made;
}
} // namespace corvantix::stretch
