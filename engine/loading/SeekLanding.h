#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** The first frames at a seek's target, decoded by the read-ahead thread before the seek is
    applied, so that the audio thread plays the target from its first frame while the ring is
    seeded behind it. One writer (the read-ahead thread) and one reader (the audio thread): the
    writer withdraws the frames and waits for a copy in progress before it writes again, and the
    reader takes the frames only while they are published, so neither waits on a lock. */
class SeekLanding
{
public:
    static constexpr int kFrames = 16384;

    /** Any thread, before playing: storage for `channels` interleaved channels. */
    void prepare (int channels) { canales = juce::jmax (1, channels); muestras.assign ((size_t) canales * kFrames, 0); }

    /** Message thread: asks for the frames from `frame` on. */
    void request (juce::int64 frame) noexcept { pedido.store (frame); }
    /** True once the read-ahead thread answered the request for `frame` (with frames, or with
        none when it could not decode there). */
    bool answeredAt (juce::int64 frame) const noexcept { return respondido.load() == frame; }

    /** Read-ahead thread: the frame asked for, or -1; clears the request. */
    juce::int64 takeRequest() noexcept { return pedido.exchange (-1); }
    /** Read-ahead thread: withdraws the published frames and returns the storage to write into. */
    int16_t* beginWrite() noexcept;
    /** Read-ahead thread: publishes `frames` frames from `frame` on. */
    void publish (juce::int64 frame, int frames) noexcept;

    /** Audio thread: copies up to `most` frames at `frame` into `out` (interleaved); 0 when the
        published frames do not hold it. */
    int read (juce::int64 frame, int16_t* out, int most) noexcept;
    /** Where the published frames end when they hold `frame`, else `frame`. */
    juce::int64 endFrom (juce::int64 frame) const noexcept;

    bool hasStorage() const noexcept { return ! muestras.empty(); }

private:
    int canales = 1;
    std::vector<int16_t> muestras;
    std::atomic<juce::int64> pedido { -1 }, inicio { -1 }, respondido { -1 };
    std::atomic<int> largo { 0 };
    std::atomic<bool> listo { false }, enUso { false };
};
