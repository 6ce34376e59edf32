// Renders the whole music path: 16 group buses with 64 tracks at 48 kHz through the router.
// "rt_share" is the part of each block's real-time budget spent rendering it.
#include "RouterBlocks.h"

namespace
{
    void renderMusicPath (benchmark::State& state, bool stretched)
    {
        const int block = (int) state.range (0);
        RouterRig rig (4);
        if (stretched)
            for (auto& bus : rig.buses)
            {
                bus->stretch->setBypass (false);
                bus->stretch->setTempoRatio (1.05f);
            }
        renderRouterBlocks (state, rig, block);
        countRealTimeShare (state, block);
    }

    void MusicPath (benchmark::State& s) { renderMusicPath (s, false); }
    void MusicPathStretched (benchmark::State& s) { renderMusicPath (s, true); }
}

BENCHMARK (MusicPath)->Arg (128)->Arg (512);
BENCHMARK (MusicPathStretched)->Arg (128)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
