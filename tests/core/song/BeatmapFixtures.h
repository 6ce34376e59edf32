#pragma once

#include "core/song/TimeMaps.h"

#include <initializer_list>

namespace corvantix::timing::fixtures
{
    /** Beats every `gap` seconds from `start`, numbered 1..beatsPerBar. */
    inline Beatmap evenBeats (int count, double gap, int beatsPerBar, double start = 0.0)
    {
        Beatmap map;
        for (int i = 0; i < count; ++i)
            map.push_back ({ start + gap * i, i % beatsPerBar + 1, false });
        return map;
    }

    /** Bars of the given lengths, one beat every `gap` seconds, closed by a final downbeat. */
    inline Beatmap barsOf (std::initializer_list<int> barLengths, double gap = 0.5)
    {
        Beatmap map;
        int index = 0;
        for (const int length : barLengths)
            for (int b = 1; b <= length; ++b)
                map.push_back ({ gap * index++, b, false });
        map.push_back ({ gap * index, 1, false });
        return map;
    }
}
