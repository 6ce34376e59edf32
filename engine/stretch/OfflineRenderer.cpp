/*
 * Renders a track at a new tempo and pitch with the Rubber Band library, reading and writing
 * through callbacks in chunks. renderizarEstiradoPorTrozos() checks its arguments, scans for long
 * silences where that applies, then runs Render::segment() on each stretch of sound between them.
 * Output goes through emit(), which counts it in written, so that field is the current output
 * position. Gaps between segments are filled with zeros up to the next segment's start, which
 * keeps each sound at its scaled place. renderizarEstirado() wraps whole buffers in the same
 * callbacks.
 */
#include "engine/stretch/OfflineRenderer.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace corvantix::audio
{
namespace
{
    using RB = RubberBand::RubberBandStretcher;

    // Larger process calls lose output in the library's offline mode when the pitch moves.
    constexpr int kChunk = 8192;

    // ratio is a speed: at 1.25, input frame 1000 lands on output frame 800. Rounding up agrees
    // with the ceil that gives the total length.
    int64_t outputPositionOf (int64_t inputFrame, double ratio)
    {
        return inputFrame <= 0 ? 0 : (int64_t) std::ceil ((double) inputFrame / ratio);
    }

    // One render's working state. read, write, shouldCancel and progress point at the caller's own
    // objects, so a Render must not outlive the call that fills them in, and setUp() must run
    // after channels is set and before anything is read or emitted.
    struct Render
    {
        int channels = 0;          // channels read and written
        int stretched = 0;         // channels handed to the stretcher (1 for identical channels)
        int64_t inputFrames = 0;
        int64_t outFrames = 0;
        double ratio = 1, sampleRate = 0;
        float semitones = 0;
        PerfilDeEstiramiento profile;
        bool haveProfile = false;
        const LecturaPosicionada* read = nullptr;
        const EscrituraDeSalida* write = nullptr;
        const std::function<bool()>* shouldCancel = nullptr;
        const std::function<void (double)>* progress = nullptr;
        EstadisticasDeEstiramiento stats;

        std::vector<std::vector<float>> in, out;
        std::vector<float*> inPtrs, outPtrs;
        std::vector<const float*> writePtrs;
        int64_t written = 0;
        double lastProgress = -1, progressBase = 0, progressSpan = 1;

        void setUp()
        {
            in.assign ((size_t) channels, std::vector<float> (kChunk, 0.0f));
            out.assign ((size_t) channels, std::vector<float> (kChunk, 0.0f));
            for (auto& c : in)
                inPtrs.push_back (c.data());
            for (auto& c : out)
                outPtrs.push_back (c.data());
            writePtrs.assign ((size_t) channels, nullptr);
        }

        bool cancelled() const { return *shouldCancel && (*shouldCancel)(); }

        // Maps a fraction of the stretching onto its share of the whole: with base 0.1 and span
        // 0.9, one half becomes 0.55. Only rising values are passed on, so the caller's progress
        // does not move back.
        void report (double fraction)
        {
            const double p = progressBase + progressSpan * std::clamp (fraction, 0.0, 1.0);
            if (p > lastProgress && *progress)
            {
                lastProgress = p;
                (*progress) (p);
            }
        }

        /** Reads exactly n frames at position, or fails. */
        bool readAt (int64_t position, int n)
        {
            int got = 0;
            // A reader may return fewer frames than asked, so the rest is requested until n are
            // there; zero, a negative count or more than was asked fails the read.
            while (got < n)
            {
                std::vector<float*> dst ((size_t) channels);
                for (int c = 0; c < channels; ++c)
                    dst[(size_t) c] = inPtrs[(size_t) c] + got;
                const int r = (*read) (position + got, dst.data(), n - got);
                if (r <= 0 || r > n - got)
                    return false;
                got += r;
            }
            return true;
        }

        /** Hands n frames of out (channels 0..stretched-1) to the writer, with the profile's gain. */
        bool emit (float* const* frames, int n)
        {
            if (n <= 0)
                return true;
            // Scales in place: a buffer emitted twice would get the gain twice, which only the
            // zeros of zerosUntil() can bear.
            if (profile.gain != 1.0f)
                for (int c = 0; c < stretched; ++c)
                    for (int i = 0; i < n; ++i)
                        frames[c][i] *= profile.gain;
            // With one stretched channel, all output channels point at the same samples.
            for (int c = 0; c < channels; ++c)
                writePtrs[(size_t) c] = frames[stretched == 1 ? 0 : c];
            if (! (*write) (writePtrs.data(), n))
                return false;
            written += n;
            return true;
        }

        // Writes silence until written reaches target, and nothing when it is already there. It
        // clears out, so samples still waiting in that buffer would be lost.
        bool zerosUntil (int64_t target)
        {
            for (auto& c : out)
                std::fill (c.begin(), c.end(), 0.0f);
            while (written < target)
            {
                const int n = (int) std::min<int64_t> (kChunk, target - written);
                if (! emit (outPtrs.data(), n))
                    return false;
            }
            return true;
        }

        RB::Options options() const
        {
            // The window decides where a drum's onset lands (see ventanaCortaPara); the short one
            // also renders about four times faster and holds a chord's level steadier. The workers
            // already run in parallel, so the library starts no threads of its own.
            RB::Options o = RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever;
            if (ventanaCortaPara (ratio))
                o |= RB::OptionWindowShort;
            // Formant work costs time: only where the profile asks for it.
            if (haveProfile && profile.compensatePitch)
                o |= RB::OptionFormantPreserved;
            return o;
        }

        /** Renders input [s, e) into exactly outEnd - outStart frames. */
        bool segment (int64_t s, int64_t e, int64_t outStart, int64_t outEnd)
        {
            if (! zerosUntil (outStart))
                return false;
            // Can be zero for a very short segment: at ratio 4, input [1, 2) maps to ceil (0.25) =
            // 1 and ceil (0.5) = 1.
            const int64_t target = outEnd - outStart;
            if (target <= 0)
                return true;

            // The library takes a time ratio, the inverse of the speed, and a frequency factor: 12
            // semitones give 2.0, -12 give 0.5. Each segment gets a stretcher of its own, so no
            // state carries over a skipped silence.
            RB rb ((size_t) std::lround (sampleRate), (size_t) stretched, options(), 1.0 / ratio,
                   std::abs (semitones) > 0.001f ? std::pow (2.0, (double) semitones / 12.0) : 1.0);
            rb.setExpectedInputDuration ((size_t) (e - s));
            // Where a percussive onset lands depends on how much input each call hands over, not only
            // on the window: measured on click tracks, pieces of 4096 frames hold the short window
            // within 1 ms at 0.85x (8192 do not), pieces of 2048 the standard one at 1.1x.
            const int piece = ventanaCortaPara (ratio) ? 4096 : 2048;
            rb.setMaxProcessSize ((size_t) piece);
            std::vector<const float*> piecePtrs ((size_t) stretched);
            // Splits the n frames held in the input buffers and marks as final only the last piece
            // of the last chunk: 8192 frames make two calls of 4096 or four of 2048.
            auto inPieces = [&] (int n, bool last, const std::function<bool (const float* const*, int, bool)>& use) {
                for (int o = 0; o < n; o += piece)
                {
                    const int k = std::min (piece, n - o);
                    for (size_t c = 0; c < piecePtrs.size(); ++c)
                        piecePtrs[c] = inPtrs[c] + o;
                    if (! use (piecePtrs.data(), k, last && o + k >= n))
                        return false;
                }
                return true;
            };

            // One pass over the segment, read in chunks with a cancel check before each. The finer
            // engine's offline study only counts the input it is shown, which the expected duration
            // above already tells it: a study pass would decode the segment a second time for the
            // same render (measured sample for sample, with and without pitch and formants).
            auto pass = [&] (const std::function<bool (int n, bool last, int64_t end)>& use) {
                // use gets last set only for the chunk that reaches e; it becomes the final flag
                // that lets the library release its tail.
                for (int64_t p = s; p < e;)
                {
                    if (cancelled())
                        return false;
                    const int n = (int) std::min<int64_t> (kChunk, e - p);
                    if (! readAt (p, n))
                        return false;
                    p += n;
                    if (! use (n, p >= e, p))
                        return false;
                }
                return true;
            };

            // Counts all that the library returned, also the part past target that is not written,
            // so it can exceed the frames emitted.
            int64_t produced = 0;
            auto drain = [&]() -> bool {
                for (;;)
                {
                    // Zero means that more input is needed and -1 that the output is complete;
                    // both end the drain.
                    const int avail = rb.available();
                    if (avail <= 0)
                        return true;
                    const int n = std::min (avail, kChunk);
                    const int got = (int) rb.retrieve (outPtrs.data(), (size_t) n);
                    if (got <= 0)
                        return true;
                    // With target 1000 and 900 already produced, a block of 256 frames keeps 100.
                    const int keep = (int) std::clamp<int64_t> (target - produced, 0, got);
                    produced += got;
                    if (keep > 0 && ! emit (outPtrs.data(), keep))
                        return false;
                }
            };

            stats.inputLatency = (int32_t) rb.getPreferredStartPad();
            stats.outputLatency = (int32_t) rb.getStartDelay();
            if (! pass ([&] (int n, bool last, int64_t end) {
                    if (! inPieces (n, last, [&] (const float* const* in, int k, bool final) { rb.process (in, (size_t) k, final); return drain(); }))
                        return false;
                    report ((double) end / (double) inputFrames);
                    return true;
                }))
                return false;
            if (cancelled())
                return false;
            const int64_t beforeTail = produced;
            // The tail comes out after the final input. An empty final call nudges a stretcher
            // that has nothing ready but is not finished, and the bound of 64 rounds ends the loop
            // even if -1 does not come.
            for (int spins = 0; rb.available() != -1 && spins < 64; ++spins)
            {
                if (rb.available() == 0)
                    rb.process (inPtrs.data(), 0, true);
                if (! drain())
                    return false;
            }
            stats.flushFrames = (int32_t) (produced - beforeTail);
            // The library's length is close to, not exactly, the target: pad with silence or trim.
            if (produced < target && ! zerosUntil (outStart + target))
                return false;
            ++stats.segments;
            return true;
        }

        // Feeds the whole input to the detector. Failure and cancelling come back as one span
        // starting at -1, since an empty list already means that nothing is to be skipped.
        std::vector<TramoDeMuestras> scanSilences (const CriterioDeSilencio& c)
        {
            DetectorDeSilencio detector (c.threshold, c.minSilenceFrames);
            for (int64_t p = 0; p < inputFrames;)
            {
                if (cancelled())
                    return { { -1, -1 } };
                const int n = (int) std::min<int64_t> (kChunk, inputFrames - p);
                if (! readAt (p, n))
                    return { { -1, -1 } };
                detector.feed (inPtrs.data(), channels, n);
                p += n;
            }
            detector.finish();
            return saltosDelDetector (detector, (int32_t) inputFrames, c, ratio);
        }
    };
}

bool ventanaCortaPara (double ratio) noexcept
{
    // The negation makes a NaN ratio pick the short window too.
    return ! (ratio > 1.0);
}

bool renderizarEstiradoPorTrozos (int32_t channels, int32_t inputFrames, double ratio, float semitones, double sampleRate,
                                  const LecturaPosicionada& read, const EscrituraDeSalida& write,
                                  const std::function<bool()>& shouldCancel, const std::function<void (double)>& progress,
                                  EstadisticasDeEstiramiento* estadisticas, const CriterioDeSilencio* criterio,
                                  const PerfilDeEstiramiento* perfil, bool identicalChannels)
{
    if (! read || ! write || channels < 1 || inputFrames < 1 || ! (ratio > 0) || ! std::isfinite (ratio) || ! (sampleRate > 0))
        return false;
    // A profile with blockFrames below 1 counts as not given and the default for the rate is tried
    // instead; one that is filled in but unusable ends the render.
    if (perfil != nullptr && perfil->blockFrames >= 1 && ! perfilUsable (*perfil))
        return false;
    const int32_t outFrames = muestrasDeSalidaPara (inputFrames, ratio);
    if (outFrames < 1)
        return false;

    Render r;
    r.channels = channels;
    // Identical channels are stretched once and emit() hands the result to all outputs, which
    // saves stretching the others.
    r.stretched = identicalChannels && channels >= 2 ? 1 : channels;
    r.inputFrames = inputFrames;
    r.outFrames = outFrames;
    r.ratio = ratio;
    r.semitones = semitones;
    r.sampleRate = sampleRate;
    if (perfil != nullptr && perfil->blockFrames >= 1)
        r.profile = *perfil, r.haveProfile = true;
    else if (const auto p = perfilPorOmisionPara (sampleRate); perfilUsable (p))
        r.profile = p, r.haveProfile = true;
    r.read = &read;
    r.write = &write;
    r.shouldCancel = &shouldCancel;
    r.progress = &progress;
    r.setUp();

    const CriterioDeSilencio c = criterio != nullptr ? *criterio
                               : perfil != nullptr && perfil->blockFrames >= 1 ? criterioDeSilencioPara (sampleRate, perfil->intervalFrames)
                                                                                : criterioDeSilencioPara (sampleRate);
    std::vector<TramoDeMuestras> skips;
    // The scan is an extra read of the whole input, so it is given the first tenth of the progress
    // and the stretching the rest.
    if (saltaSilencios (c, inputFrames, ratio))
    {
        r.progressSpan = 0.1;
        skips = r.scanSilences (c);
        if (skips.size() == 1 && skips[0].start < 0)
            return false;
        r.progressBase = 0.1;
        r.progressSpan = 0.9;
    }

    // At ratio 2, a skip of input [100000, 200000) ends the first segment at output 50000 and
    // starts the next at 100000; that next segment's zerosUntil() writes the 50000 zeros between.
    int64_t start = 0;
    for (const auto& skip : skips)
    {
        if (skip.start > start
            && ! r.segment (start, skip.start, outputPositionOf (start, ratio), outputPositionOf (skip.start, ratio)))
            return false;
        r.stats.skippedFrames += (int32_t) (std::min<int64_t> (skip.end, inputFrames) - skip.start);
        start = skip.end;
        if (start >= inputFrames)
            break;
    }
    if (start < inputFrames && ! r.segment (start, inputFrames, outputPositionOf (start, ratio), outFrames))
        return false;
    // Covers a silence that runs to the end of the track, where no later segment would write the
    // zeros.
    if (! r.zerosUntil (outFrames))
        return false;
    r.report (1.0);

    if (r.written != outFrames)
        return false;
    if (estadisticas != nullptr)
        *estadisticas = r.stats;
    return true;
}

bool renderizarEstirado (const float* const* inputs, int32_t channels, int32_t frames, double ratio, float semitones,
                         double sampleRate, float* const* outputs, const std::function<bool()>& shouldCancel,
                         const std::function<void (double)>& progress, EstadisticasDeEstiramiento* estadisticas,
                         const CriterioDeSilencio* criterio, const PerfilDeEstiramiento* perfil, bool identicalChannels)
{
    if (inputs == nullptr || outputs == nullptr || channels < 1 || frames < 1)
        return false;
    const int64_t capacity = muestrasDeSalidaPara (frames, ratio);
    int64_t at = 0;
    LecturaPosicionada read = [&] (int64_t position, float* const* dst, int maxFrames) {
        const int n = (int) std::clamp<int64_t> (frames - position, 0, maxFrames);
        for (int c = 0; c < channels; ++c)
            std::memcpy (dst[c], inputs[c] + position, sizeof (float) * (size_t) n);
        return n;
    };
    // Refuses a block that would pass the end of outputs, which makes the whole render return
    // false.
    EscrituraDeSalida write = [&] (const float* const* src, int n) {
        if (at + n > capacity)
            return false;
        for (int c = 0; c < channels; ++c)
            std::memcpy (outputs[c] + at, src[c], sizeof (float) * (size_t) n);
        at += n;
        return true;
    };
    return renderizarEstiradoPorTrozos (channels, frames, ratio, semitones, sampleRate, read, write, shouldCancel, progress,
                                        estadisticas, criterio, perfil, identicalChannels);
}
} // namespace corvantix::audio
