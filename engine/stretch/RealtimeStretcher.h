#pragma once

#include <memory>
#include <vector>

namespace RubberBand { class RubberBandStretcher; }

namespace corvantix::stretch
{
    /** Quality presets: the normal one for music, a cheaper one for many buses at once, and the
        library's faster engine for when the workers cannot keep up with the cheaper one. */
    enum class Preset { normal, cheaper, fastest };

    /** Whether the stretcher shifts the key, which the library fixes when it is built. any: at
        any time, also on a running stream, at the exact ratio; its resampler stays in the path
        even at no shift. none: never; the resampler stays out, which halves the cost of a tempo
        change alone. The library's cheaper pitch option is not offered for a shifted key:
        measured on a click track at 0.8x and +3 semitones over 75 s its onsets do not drift
        (about 0.0001%, as with this one), but they land 2.6 ms earlier than this one's (4.9 ms
        before the beat, the worst 6.9 ms, against 2.3 and 3.9 ms), and what it saves (about
        a fifth of a shifted track's cost) buys no track a practice set needs: with this one
        far more tracks hold on 8 cores than a set has. */
    enum class KeyShift { any, none };

    /** One real-time tempo and pitch engine that turns m input samples into exactly n output
        samples per call, as the bus stage needs. The library works as a stream with its own
        delay and its own output timing, so output is queued in a fixed FIFO and handed out
        n samples at a time; while the queue is short the missing samples are silence.

        configure() allocates (message thread). Everything in the audio-thread group below
        works inside the memory sized there.
    */
    class RealtimeStretcher
    {
    public:
        RealtimeStretcher();
        ~RealtimeStretcher();

        RealtimeStretcher (const RealtimeStretcher&) = delete;
        RealtimeStretcher& operator= (const RealtimeStretcher&) = delete;

        /** Message thread. Builds the engine for a channel count and rate; maxBlock is the largest
            number of input or output samples one process() call will carry; maxOutputBlock, when
            set, the most output one asks for, where that is less (a caller that feeds the input
            a given output needs, no more: the queue is sized by it, and kept small stays in cache).
            Returns false for unusable arguments (the stretcher then stays unconfigured and
            process() outputs silence). */
        bool configure (int numChannels, double sampleRate, int maxBlock, Preset preset = Preset::normal,
                        KeyShift shift = KeyShift::any, int maxOutputBlock = 0);

        bool isConfigured() const noexcept { return engine != nullptr; }
        KeyShift getKeyShift() const noexcept { return keyShift; }
        int getNumChannels() const noexcept { return channels; }
        double getSampleRate() const noexcept { return rate; }

        /** Samples of input the engine wants ahead of time (silence fed after a reset). */
        int getInputLatency() const noexcept { return inputLatency; }
        /** Output samples that come out before the first input sample does. */
        int getOutputLatency() const noexcept { return outputLatency; }
        /** The thread that renders. Reads the engine's delays again: they depend on the pitch, so
            a caller that changed it calls this before reset(). */
        void remeasureLatency() noexcept;
        /** Total delay from input to output at tempo ratio 1, in samples. */
        int getTotalLatency() const noexcept { return inputLatency + outputLatency + queueMargin; }

        //==== audio thread only: no allocation, no locks, no logging ====
        /** Clears the stream, keeping ratio and transpose. With primeWithSilence the output queue
            starts with getTotalLatency() samples of silence (the stage then delays by that much);
            without, the caller feeds that much input ahead before it asks for output, and output
            sample k belongs to input sample k from the first call on. */
        void reset (bool primeWithSilence = true) noexcept;
        /** Pitch shift as a frequency factor (2^(semitones / 12)); ignored when built for KeyShift::none. */
        void setTransposeFactor (double factor) noexcept;
        void setTransposeSemitones (float semitones) noexcept;
        /** Keeps the vocal formants when shifting pitch. */
        void setFormantPreserved (bool preserve) noexcept;
        /** Output duration over input duration (1 / tempo ratio). */
        void setTimeRatio (double outputOverInput) noexcept;

        /** Feeds m input samples and writes exactly n output samples to out. in may be null when
            m is 0. Channels beyond the configured count are ignored. */
        void process (const float* const* in, int m, float* const* out, int n) noexcept;

        /** Ends the stream: pushes what the engine still holds and writes up to n samples; returns
            how many were real output (the rest is silence). */
        int flush (float* const* out, int n) noexcept;

        /** Samples queued for output right now. */
        int getQueuedOutput() const noexcept { return fifoCount; }
        /** Output samples written as silence because the engine had nothing ready (after the prime). */
        long long getUnderflowSamples() const noexcept { return underflowSamples; }

    private:
        void feed (const float* const* in, int m, bool final) noexcept;
        void drainEngine() noexcept;
        void popOutput (float* const* out, int n) noexcept;

        std::unique_ptr<RubberBand::RubberBandStretcher> engine;
        int channels = 0;
        double rate = 0;
        KeyShift keyShift = KeyShift::any;
        int maxChunk = 0;
        int inputLatency = 0, outputLatency = 0;
        // The engine hands out output in hops of up to this: the finer engine's 1,024 frames; the
        // faster one's come in bursts of several times that (a shorter queue fills with silence
        // at the start, and everything after lands that much late).
        int queueMargin = 1024;
        int dropOutput = 0;                       // engine output still owed to its start delay

        std::vector<std::unique_ptr<float[]>> fifo;   // per channel, capacity fifoSize
        int fifoSize = 0, fifoRead = 0, fifoCount = 0;
        long long underflowSamples = 0;
        std::vector<std::unique_ptr<float[]>> retrieveScratch;   // per channel, maxChunk
        std::vector<std::vector<float>> zeros;
        std::vector<float*> retrievePtrs;
        std::vector<const float*> inputPtrs;
    };
}
