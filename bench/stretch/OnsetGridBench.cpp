// Where click onsets land in offline tempo renders, against the scaled beat map, beside the
// stretch library's own command-line tool at the same settings, and what two ways around the
// library's analysis grid would give.
// Onsets are measured as the renderer's test does: the first sample over a fifth of the render's
// peak within half a beat of where the scaled beat map puts it. Each row renders a click track
// (a 3 ms burst on every beat) at one device rate, ratio and tempo, and prints the worst onset,
// the spread (latest minus earliest) and how many beats lie more than 1 ms off, for:
// - ours: the program's renderer as it is;
// - tool: `rubberband -3` with the window the renderer picks for the ratio;
// - pad: ours with the input started k frames late and as many output frames dropped, k the
//   best of a search over six of the library's analysis hops (--pads only: it renders each row
//   some sixty times);
// - 2x: the input resampled to twice the rate, rendered at that rate and resampled back;
// - 2x as 1x: the same, with the library told the original rate (its grid halves in time);
// and per ratio, on a steady chord, the tonal purity (energy at the chord's partials over the
// rest, in dB; the input holds about 49) and the render time of each road.
// The library re-synthesises a percussive onset from the start of the analysis hop it falls in,
// at its unstretched distance from it: the onset lands (1 - 1 / ratio) x that distance off, a
// sawtooth over the hit's position with one hop's period (512 x ratio input frames with the
// short window), about 512 x (1 - ratio) output frames peak to peak. A start offset moves every
// beat of the song along that sawtooth by the same amount, so it narrows the spread only when
// the beats fall on few distinct phases of it.
// Measured on the development machine, 30 s click tracks, worst onset / spread in ms at 44.1 | 48 kHz
// (0.85x and 0.9x the most over 90-180 bpm, 1.1x and 1.2x over 120 and 127.1 bpm):
//   ratio  ours                 tool                 best pad             2x                   2x as 1x
//   0.85   1.05/1.97 0.93/1.74  1.24/1.95 1.13/1.81  0.89/1.72 0.83/1.59  1.97/0.92 1.80/0.84  0.80/1.25 0.82/1.12
//   0.90   1.02/1.28 0.91/1.12  0.82/1.22 0.75/1.09  0.92/1.31 0.84/1.18  1.46/0.65 1.33/0.57  0.51/0.68 0.46/0.58
//   1.10   0.83/0.80 0.82/0.75  0.79/0.69 0.73/0.66  -                    0.69/0.80 0.55/0.80  0.57/0.42 0.53/0.38
//   1.20   0.84/1.09 0.78/1.03  0.84/1.02 0.77/0.95  -                    0.88/0.86 0.88/0.69  0.64/0.57 0.62/0.52
// A pad fitted on 30 s does not hold on the whole song
// (180 s at 0.85x: spread 1.84-1.90 ms, worst 1.01-1.03 ms). 2x keeps the chord's purity (48-49 dB;
// better than ours above the song's tempo) but lands every onset 1-2 ms early at 0.85x and 0.9x,
// and takes about ten times as long; 2x as 1x holds every beat within 0.85 ms but the chord
// falls from 48 to 10-12 dB of purity (24-27 dB above the song's tempo): an audible change.
//   corvantix-onset-grid-bench [seconds] [--pads] [--ratio R]
#include "engine/stretch/OfflineRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <samplerate.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using Signal = std::vector<float>;

Signal clickTrack (double rate, double seconds, double bpm, std::vector<double>& hits)
{
    Signal v ((size_t) (seconds * rate), 0.0f);
    const int burst = (int) (0.003 * rate);
    const double period = rate * 60.0 / bpm;
    hits.clear();
    for (double beat = 3000; beat + burst + period < (double) v.size(); beat += period)
    {
        const auto at = (size_t) std::llround (beat);
        hits.push_back ((double) at);
        for (int i = 0; i < burst; ++i)
            v[at + (size_t) i] = 0.8f * (float) std::sin (2 * M_PI * 1500.0 * i / rate);
    }
    return v;
}

Signal chord (double rate, double seconds, const std::vector<double>& partials)
{
    Signal v ((size_t) (seconds * rate));
    for (size_t i = 0; i < v.size(); ++i)
    {
        double s = 0;
        for (double f : partials)
            s += std::sin (2 * M_PI * f * (double) i / rate + f);
        v[i] = (float) (0.08 * s);
    }
    return v;
}

Signal ours (const Signal& in, double ratio, double toldRate)
{
    Signal out ((size_t) corvantix::audio::muestrasDeSalidaPara ((int) in.size(), ratio));
    const float* i[1] = { in.data() };
    float* o[1] = { out.data() };
    if (! corvantix::audio::renderizarEstirado (i, 1, (int) in.size(), ratio, 0, toldRate, o, {}, {}, nullptr, nullptr, nullptr, false))
        out.clear();
    return out;
}

Signal resample (const Signal& in, double from, double to)
{
    Signal out ((size_t) std::llround ((double) in.size() * to / from));
    SRC_DATA d {};
    d.data_in = in.data();
    d.input_frames = (long) in.size();
    d.data_out = out.data();
    d.output_frames = (long) out.size();
    d.src_ratio = to / from;
    d.end_of_input = 1;
    if (src_simple (&d, SRC_SINC_BEST_QUALITY, 1) != 0)
        out.clear();
    return out;
}

Signal doubled (const Signal& in, double ratio, double rate, bool tellOriginal)
{
    return resample (ours (resample (in, rate, 2 * rate), ratio, tellOriginal ? rate : 2 * rate), 2 * rate, rate);
}

Signal padded (const Signal& in, double ratio, double rate, int k)
{
    Signal longer ((size_t) k, 0.0f);
    longer.insert (longer.end(), in.begin(), in.end());
    const auto out = ours (longer, ratio, rate);
    const auto drop = (size_t) std::lround (k / ratio);
    return out.size() > drop ? Signal (out.begin() + (long) drop, out.end()) : Signal();
}

/** One folder per process: runs for different ratios may go side by side. */
const juce::File& scratch()
{
    static const juce::File dir = [] {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-onset-grid-bench-" + juce::String ((int) ::getpid()));
        d.createDirectory();
        return d;
    }();
    return dir;
}

Signal tool (const Signal& in, double ratio, double rate)
{
    const auto& dir = scratch();
    const auto src = dir.getChildFile ("in.wav"), dst = dir.getChildFile ("out.wav");
    src.deleteFile();
    dst.deleteFile();
    {
        juce::AudioBuffer<float> b (1, (int) in.size());
        b.copyFrom (0, 0, in.data(), (int) in.size());
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (src), rate, 1, 32, {}, 0));
        if (w == nullptr)
            return {};
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    // -t is the time ratio: output duration over input duration.
    juce::StringArray args { "rubberband", "-3", "-q", "--ignore-clipping", "-t", juce::String (1.0 / ratio, 16) };
    if (corvantix::audio::ventanaCortaPara (ratio))
        args.add ("--window-short");
    args.addArray (juce::StringArray { src.getFullPathName(), dst.getFullPathName() });
    juce::ChildProcess p;
    if (! p.start (args, 0) || ! p.waitForProcessToFinish (600000) || p.getExitCode() != 0)
        return {};
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (dst.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b (1, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, false);
    return Signal (b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
}

struct Spread
{
    double worst = 0, lo = 1e9, hi = -1e9;
    int beats = 0, over = 0;
};

/** The renderer's test's measure: first sample over a fifth of the peak within half a beat. */
Spread onsets (const Signal& out, const std::vector<double>& hits, double ratio, double rate, double bpm)
{
    Spread s;
    double peak = 0;
    for (float v : out)
        peak = std::max (peak, (double) std::abs (v));
    const double threshold = 0.2 * peak, beat = rate * 60.0 / bpm / ratio;
    for (double h : hits)
    {
        const double expected = h / ratio;
        for (auto i = (size_t) std::max (0.0, expected - beat / 2); i < (size_t) (expected + beat / 2) && i < out.size(); ++i)
            if (std::abs (out[i]) > threshold)
            {
                const double ms = ((double) i - expected) / rate * 1000.0;
                s.worst = std::max (s.worst, std::abs (ms));
                s.lo = std::min (s.lo, ms);
                s.hi = std::max (s.hi, ms);
                s.over += std::abs (ms) > 1.0 ? 1 : 0;
                ++s.beats;
                break;
            }
    }
    return s;
}

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step (std::cos (-2 * M_PI / (double) len), std::sin (-2 * M_PI / (double) len));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1);
            for (size_t j = 0; j < len / 2; ++j, w *= step)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
            }
        }
    }
}

/** Energy within four bins of the partials over the energy elsewhere, in dB. */
double purity (const Signal& x, double rate, const std::vector<double>& partials)
{
    const size_t n = 8192;
    double on = 0, off = 0;
    for (size_t p = 20000; p + n + 20000 <= x.size(); p += n / 2)
    {
        std::vector<std::complex<double>> a (n);
        for (size_t i = 0; i < n; ++i)
            a[i] = x[p + i] * (0.5 - 0.5 * std::cos (2 * M_PI * (double) i / (double) n));
        fft (a);
        for (size_t k = 1; k < n / 2; ++k)
        {
            const double hz = (double) k * rate / (double) n;
            const bool near = std::any_of (partials.begin(), partials.end(), [&] (double f) { return std::abs (hz - f) < 4 * rate / (double) n; });
            (near ? on : off) += std::norm (a[k]);
        }
    }
    return off > 0 ? 10 * std::log10 (on / off) : 0;
}

template <typename F>
Signal timed (double& seconds, F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto s = f();
    seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return s;
}

void print (const char* name, const Spread& s)
{
    if (s.beats == 0)
        std::printf ("  %-9s failed\n", name);
    else
        std::printf ("  %-9s worst %.2f ms  spread %.2f ms [%+.2f, %+.2f]  %d of %d beats over 1 ms\n", name, s.worst, s.hi - s.lo, s.lo, s.hi, s.over,
                     s.beats);
}
}

int main (int argc, char** argv)
{
    double seconds = 30;
    bool pads = false;
    double only = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--pads") == 0)
            pads = true;
        else if (std::strcmp (argv[i], "--ratio") == 0 && i + 1 < argc)
            only = std::atof (argv[++i]);
        else if (std::atof (argv[i]) > 0)
            seconds = std::atof (argv[i]);

    const std::vector<double> partials { 55, 110, 220, 277.2, 329.6, 1318.5, 3520, 7040 };
    for (double rate : { 44100.0, 48000.0 })
        for (double ratio : { 0.85, 0.9, 1.1, 1.2 })
        {
            if (only > 0 && std::abs (ratio - only) > 1e-9)
                continue;
            const auto steady = chord (rate, 20, partials);
            double tOurs = 0, tTool = 0, t2 = 0, t2as1 = 0;
            const double pOurs = purity (timed (tOurs, [&] { return ours (steady, ratio, rate); }), rate, partials);
            const double pTool = purity (timed (tTool, [&] { return tool (steady, ratio, rate); }), rate, partials);
            const double p2 = purity (timed (t2, [&] { return doubled (steady, ratio, rate, false); }), rate, partials);
            const double p2as1 = purity (timed (t2as1, [&] { return doubled (steady, ratio, rate, true); }), rate, partials);
            std::printf ("%.1f kHz %.2fx (%s window): purity on a chord (input %.1f dB): ours %.1f dB, tool %.1f, 2x %.1f, 2x as 1x %.1f; "
                         "20 s rendered in ours %.2f s, tool %.2f, 2x %.2f, 2x as 1x %.2f\n",
                         rate / 1000, ratio, corvantix::audio::ventanaCortaPara (ratio) ? "short" : "standard", purity (steady, rate, partials),
                         pOurs, pTool, p2, p2as1, tOurs, tTool, t2, t2as1);
            std::fflush (stdout);
            for (double bpm : pads ? std::vector<double> { 90, 105, 120, 127.1, 135, 150, 165, 180 } : std::vector<double> { 120, 127.1 })
            {
                std::vector<double> hits;
                const auto in = clickTrack (rate, seconds, bpm, hits);
                std::printf ("%.1f kHz %.2fx %.1f bpm, %.0f s:\n", rate / 1000, ratio, bpm, seconds);
                print ("ours", onsets (ours (in, ratio, rate), hits, ratio, rate, bpm));
                print ("tool", onsets (tool (in, ratio, rate), hits, ratio, rate, bpm));
                if (pads)
                {
                    Spread best;
                    int bestK = 0;
                    best.worst = 1e9;
                    const int hops = (int) std::ceil (6 * 512 * ratio);
                    for (int k = 0; k < hops; k += 48)
                        if (const auto s = onsets (padded (in, ratio, rate, k), hits, ratio, rate, bpm); s.beats > 0 && s.worst < best.worst)
                            best = s, bestK = k;
                    char name[32];
                    std::snprintf (name, sizeof name, "pad %d", bestK);
                    print (name, best);
                }
                print ("2x", onsets (doubled (in, ratio, rate, false), hits, ratio, rate, bpm));
                print ("2x as 1x", onsets (doubled (in, ratio, rate, true), hits, ratio, rate, bpm));
                std::fflush (stdout);
            }
        }
    scratch().deleteRecursively();
    return 0;
}
