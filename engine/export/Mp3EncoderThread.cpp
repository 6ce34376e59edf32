#include "engine/export/Mp3EncoderThread.h"

#include <algorithm>

namespace
{
// A slot holds about a third of a second: few hand-overs between the threads, and enough
// ahead for the render to run on through a slow write to disk.
constexpr size_t kSlots = 4;
constexpr size_t kSlotFrames = 16384;
} // namespace

Mp3EncoderThread::Mp3EncoderThread (std::unique_ptr<Mp3Writer> w)
    : writer (std::move (w)), slots (kSlots)
{
    for (auto& s : slots)
    {
        s.left.resize (kSlotFrames);
        s.right.resize (kSlotFrames);
    }
    thread = std::thread ([this] { run(); });
}

Mp3EncoderThread::~Mp3EncoderThread()
{
    {
        const std::lock_guard<std::mutex> g (lock);
        dropping = true;
    }
    stop();
}

bool Mp3EncoderThread::write (const float* left, const float* right, int numFrames)
{
    for (size_t done = 0, total = (size_t) std::max (0, numFrames); done < total;)
    {
        if (filling == nullptr)
        {
            std::unique_lock<std::mutex> g (lock);
            changed.wait (g, [this] { return waiting < slots.size() || failed; });
            if (failed)
                return false;
            // The slot after those waiting stays the same one while the encoder takes them.
            filling = &slots[(first + waiting) % slots.size()];
            filling->frames = 0;
        }
        // No lock: the encoder never touches a slot that has not been handed over.
        const auto n = std::min (total - done, kSlotFrames - (size_t) filling->frames);
        std::copy (left + done, left + done + n, filling->left.begin() + filling->frames);
        std::copy (right + done, right + done + n, filling->right.begin() + filling->frames);
        filling->frames += (int) n;
        done += n;
        if ((size_t) filling->frames == kSlotFrames)
            handOver();
    }
    const std::lock_guard<std::mutex> g (lock);
    return ! failed;
}

void Mp3EncoderThread::handOver()
{
    const std::lock_guard<std::mutex> g (lock);
    filling = nullptr;
    ++waiting;
    changed.notify_all();
}

bool Mp3EncoderThread::finish()
{
    if (filling != nullptr && filling->frames > 0)
        handOver();
    {
        const std::lock_guard<std::mutex> g (lock);
        closing = true;
    }
    stop();
    if (writer == nullptr)
        return false;
    writer->finish();
    writer.reset();
    return ! failed;
}

void Mp3EncoderThread::stop()
{
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void Mp3EncoderThread::run()
{
    std::unique_lock<std::mutex> g (lock);
    for (;;)
    {
        changed.wait (g, [this] { return waiting > 0 || closing || dropping; });
        if (dropping || (waiting == 0 && closing))
            return;
        auto& s = slots[first];
        g.unlock();
        // LAME runs outside the lock, on a slot the render will not refill until it is handed back.
        const bool ok = writer->write (s.left.data(), s.right.data(), s.frames);
        g.lock();
        first = (first + 1) % slots.size();
        --waiting;
        failed = failed || ! ok;
        changed.notify_all();
        if (failed)
            return;
    }
}
