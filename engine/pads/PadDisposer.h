#pragma once

#include "engine/pads/OwnedThreads.h"
#include "engine/pads/PadTypes.h"

#include <memory>

namespace corvantix::pads
{
/** Frees pads off the message and audio threads: each pad goes to a one-shot thread that only
    drops the last references (closing the file, leaving the read-ahead thread, freeing the
    buffers). The threads are the disposer's own and are joined before it goes, so no pad
    outlives the read-ahead thread it is registered with. */
class PadDisposer
{
public:
    /** Message thread. Both may be null; nothing is started when both are. */
    void dispose (std::unique_ptr<SimpleSmoothedGainAudioSource> gain, std::shared_ptr<PadStream> stream)
    {
        if (gain == nullptr && stream == nullptr)
            return;
        threads.launch ([g = std::move (gain), s = std::move (stream)]() mutable
        {
            s.reset();   // the chain first; the gain stage only points into it
            g.reset();
        });
    }
    void joinAll() { threads.joinAll(); }
    size_t running() { return threads.running(); }

private:
    OwnedThreads threads;
};
} // namespace corvantix::pads
