#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvantix::stretch
{
/** Hands a render's output blocks to a thread of its own, which writes them to the encoder and
    gives them to keep (the 16-bit copies in memory): the render's thread then spends its time in
    the stretcher. The FLAC encoder alone is about a twentieth of a short-window render. A few
    blocks queue ahead; the render waits while they are all taken. Used by one render, on the
    thread that made it. */
class RenderEncoder
{
public:
    /** keep (blocks, frames, first frame) runs on the encoder's thread, after the block's write. */
    using Keep = std::function<void (const float* const*, int, juce::int64)>;

    /** writer may be null (nothing to encode), and must outlive finish(). */
    RenderEncoder (juce::AudioFormatWriter* writer, int channels, Keep keep);
    /** Calls finish() when it was not. */
    ~RenderEncoder();

    RenderEncoder (const RenderEncoder&) = delete;
    RenderEncoder& operator= (const RenderEncoder&) = delete;

    /** Queues a copy of frames frames; false once a write has failed (nothing more is queued). */
    bool push (const float* const* channels, int frames);
    /** Writes what is queued and ends the thread. True when every write succeeded. */
    bool finish();

private:
    struct Block
    {
        std::vector<std::vector<float>> samples;
        std::vector<const float*> ptrs;
        int frames = 0;
    };
    void run();

    static constexpr int kQueued = 4;
    juce::AudioFormatWriter* writer;
    const int channels;
    Keep keep;
    std::mutex lock;
    std::condition_variable ready, room;
    Block blocks[kQueued];
    int head = 0, count = 0;   // under lock
    bool ending = false;       // under lock
    bool failed = false;       // under lock
    bool finished = false;     // the render's thread
    std::thread thread;
};
} // namespace corvantix::stretch
