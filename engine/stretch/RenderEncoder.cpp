#include "engine/stretch/RenderEncoder.h"

#include <algorithm>

namespace corvantix::stretch
{
RenderEncoder::RenderEncoder (juce::AudioFormatWriter* w, int c, Keep k) : writer (w), channels (std::max (1, c)), keep (std::move (k))
{
    for (auto& b : blocks)
    {
        b.samples.assign ((size_t) channels, {});
        b.ptrs.assign ((size_t) channels, nullptr);
    }
    thread = std::thread ([this] { run(); });
}

RenderEncoder::~RenderEncoder()
{
    finish();
}

bool RenderEncoder::push (const float* const* src, int frames)
{
    if (frames <= 0)
        return true;
    std::unique_lock<std::mutex> g (lock);
    room.wait (g, [this] { return count < kQueued || failed; });
    if (failed)
        return false;
    // The slot is the render thread's until it is counted in: copy outside the lock.
    auto& b = blocks[(head + count) % kQueued];
    g.unlock();
    for (int c = 0; c < channels; ++c)
    {
        auto& s = b.samples[(size_t) c];
        if (s.size() < (size_t) frames)
            s.resize ((size_t) frames);
        std::copy (src[c], src[c] + frames, s.begin());
        b.ptrs[(size_t) c] = s.data();
    }
    b.frames = frames;
    g.lock();
    ++count;
    ready.notify_one();
    return true;
}

bool RenderEncoder::finish()
{
    if (! finished)
    {
        finished = true;
        {
            std::lock_guard<std::mutex> g (lock);
            ending = true;
        }
        ready.notify_one();
        thread.join();
    }
    std::lock_guard<std::mutex> g (lock);
    return ! failed;
}

void RenderEncoder::run()
{
    juce::int64 at = 0;
    for (;;)
    {
        std::unique_lock<std::mutex> g (lock);
        ready.wait (g, [this] { return count > 0 || ending; });
        if (count == 0)
            return;
        auto& b = blocks[head];
        const bool skip = failed;
        g.unlock();
        // After a failed write the rest is dropped: the file is not published anyway.
        if (! skip)
        {
            const bool ok = writer == nullptr || writer->writeFromFloatArrays (b.ptrs.data(), channels, b.frames);
            if (ok && keep)
                keep (b.ptrs.data(), b.frames, at);
            if (! ok)
            {
                g.lock();
                failed = true;
                g.unlock();
            }
        }
        at += b.frames;
        g.lock();
        head = (head + 1) % kQueued;
        --count;
        room.notify_one();
    }
}
} // namespace corvantix::stretch
