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
    : writer (std::move (w)),
      pipe (std::vector<Slot> (kSlots, Slot { std::vector<float> (kSlotFrames), std::vector<float> (kSlotFrames), 0 }),
            [this] (Slot& s) { return writer->write (s.left.data(), s.right.data(), s.frames); })
{
}

Mp3EncoderThread::~Mp3EncoderThread() = default;

bool Mp3EncoderThread::write (const float* left, const float* right, int numFrames)
{
    for (size_t done = 0, total = (size_t) std::max (0, numFrames); done < total;)
    {
        if (filling == nullptr)
        {
            filling = pipe.acquire();
            if (filling == nullptr)
                return false;
            filling->frames = 0;
        }
        // No lock: the encoder never touches a slot that has not been handed over.
        const auto n = std::min (total - done, kSlotFrames - (size_t) filling->frames);
        std::copy (left + done, left + done + n, filling->left.begin() + filling->frames);
        std::copy (right + done, right + done + n, filling->right.begin() + filling->frames);
        filling->frames += (int) n;
        done += n;
        if ((size_t) filling->frames == kSlotFrames)
        {
            pipe.handOver();
            filling = nullptr;
        }
    }
    return ! pipe.hasFailed();
}

bool Mp3EncoderThread::finish()
{
    if (writer == nullptr)
        return false;
    if (filling != nullptr && filling->frames > 0)
        pipe.handOver();
    filling = nullptr;
    const bool ok = pipe.finish();
    writer->finish();
    writer.reset();
    return ok;
}
