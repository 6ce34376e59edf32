#include "engine/loading/SeekLanding.h"

#include <cstring>
#include <sched.h>

int16_t* SeekLanding::beginWrite() noexcept
{
    // Both flags are sequentially consistent: either the reader sees the frames withdrawn, or
    // this side sees its copy in progress and waits for it (a block's copy, microseconds).
    listo.store (false);
    while (enUso.load())
        sched_yield();
    return muestras.data();
}

void SeekLanding::publish (juce::int64 frame, int frames) noexcept
{
    inicio.store (frame);
    largo.store (juce::jlimit (0, kFrames, frames));
    listo.store (frames > 0);
    respondido.store (frame);
}

int SeekLanding::read (juce::int64 frame, int16_t* out, int most) noexcept
{
    if (! listo.load())
        return 0;
    enUso.store (true);
    int got = 0;
    if (listo.load())
    {
        const auto from = inicio.load();
        const auto length = largo.load();
        if (frame >= from && frame < from + length)
        {
            got = (int) juce::jmin ((juce::int64) most, from + length - frame);
            std::memcpy (out, muestras.data() + (size_t) (frame - from) * (size_t) canales, (size_t) got * (size_t) canales * sizeof (int16_t));
        }
    }
    enUso.store (false);
    return got;
}

juce::int64 SeekLanding::endFrom (juce::int64 frame) const noexcept
{
    if (! listo.load())
        return frame;
    const auto from = inicio.load();
    const auto end = from + largo.load();
    return frame >= from && frame < end ? end : frame;
}
