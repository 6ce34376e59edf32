// The levels a mute window's end gives back: only what automation itself silenced comes back.
#include "engine/loading/TrackGains.h"

#include <gtest/gtest.h>

using corvantix::loading::MezcladorDePistas;
using Control = MezcladorDePistas::Control;

// Seeds are the levels to restore, and -1 means the source stays silent. A mute or solo set by
// hand must survive, so a source comes back only if automation asserts the control that silences
// it.
TEST (RestoreSeeds, ASourceComesBackOnlyWhenAutomationAssertsWhateverSilencesIt)
{
    struct Row
    {
        const char* what;
        bool clickMuted, clickSoloed, guideMuted, trackSoloed;
        std::map<std::string, bool> asserted;
        float click, guide;
    };
    // Keys are "source:control". An entry for the click says nothing about the guide, so the
    // guide's mute still holds in the fourth row. In the seventh, the click's solo beats its own
    // mute and silences the guide.
    const std::vector<Row> rows {
        { "nothing silences either", false, false, false, false, {}, 0.5f, 0.25f },
        { "a mute by hand stays", true, false, false, false, {}, -1.0f, 0.25f },
        { "automation's own mute is undone", true, false, false, false, { { "click:mute", true } }, 0.5f, 0.25f },
        { "the guide's mute is its own", false, false, true, false, { { "click:mute", false } }, 0.5f, -1.0f },
        { "a track soloed by hand silences both", false, false, false, true, {}, -1.0f, -1.0f },
        { "a track solo automation asserts", false, false, false, true, { { "t1:solo", true } }, 0.5f, 0.25f },
        { "a click soloed by hand always plays", true, true, false, false, {}, 0.5f, -1.0f },
        { "an asserted click solo counts as covered", false, true, false, false, { { "click:solo", true } }, 0.5f, 0.25f },
    };
    for (const auto& row : rows)
    {
        MezcladorDePistas::TrackMap tracks;
        auto t = std::make_unique<TrackStream>();
        t->solo = row.trackSoloed;
        tracks["t1"] = std::move (t);
        MezcladorDePistas mix (tracks);
        // The first argument picks the guide when true, the click when false. Their volumes differ
        // so that swapped seeds would show.
        mix.escribirClicOGuia (false, Control::volume, 0.5f, false);
        mix.escribirClicOGuia (true, Control::volume, 0.25f, false);
        mix.escribirClicOGuia (false, Control::mute, 0, row.clickMuted);
        mix.escribirClicOGuia (false, Control::solo, 0, row.clickSoloed);
        mix.escribirClicOGuia (true, Control::mute, 0, row.guideMuted);
        const auto seeds = mix.semillasConAsertados (row.asserted);
        // Exact float comparison works because 0.5, 0.25 and -1 have exact binary forms.
        EXPECT_EQ (seeds.click, row.click) << row.what;
        EXPECT_EQ (seeds.guide, row.guide) << row.what;
    }
}
