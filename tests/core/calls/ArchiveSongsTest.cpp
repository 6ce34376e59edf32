/*
 * Feeds lists of archive paths to cancionesDelArchivo and checks whether they come back as one
 * song or as several, one per folder. A table of small path lists covers the signs that lead to a
 * split; the tests around it cover naming, grouping and Mac metadata. Paths are compared exactly
 * as given, because the split must not rewrite them.
 */
#include "core/calls/ArchiveSongs.h"

#include <gtest/gtest.h>

using corvantix::song::cancionesDelArchivo;
using Paths = std::vector<std::string>;

namespace
{
    std::vector<std::string> names (const corvantix::song::CancionesDelArchivo& r)
    {
        std::vector<std::string> out;
        for (const auto& c : r.canciones)
            out.push_back (c.nombre);
        return out;
    }
}

TEST (ArchiveSongs, OneWrappedSong)
{
    const Paths in { "Song/Drums.wav", "Song/Bass.wav" };
    const auto r = cancionesDelArchivo (in);
    EXPECT_FALSE (r.varias);
    ASSERT_EQ (r.canciones.size(), 1u);
    EXPECT_EQ (r.canciones[0].nombre, "Song");
    EXPECT_EQ (r.canciones[0].rutas, in);
    EXPECT_TRUE (cancionesDelArchivo ({}).canciones.empty());
}

TEST (ArchiveSongs, SignsOfSeveralSongs)
{
    struct Case { Paths in; bool varias; Paths names; };
    // Neighbouring rows differ by little to show where the line falls. With A.zip and B.zip beside
    // folders A and B the list splits; with A.zip alone it stays one song, whose name is empty
    // because no single folder wraps the paths.
    const Case cases[] = {
        { { "Set/A/Drums.wav", "Set/A/Bass.wav", "Set/B/Drums.wav", "Set/B/Keys.wav" }, true, { "A", "B" } },
        { { "A/Click.wav", "A/Pad.wav", "B/click 120.wav", "B/Bass.wav" }, true, { "A", "B" } },
        { { "A/Drums.wav", "B/Bass.wav" }, false, { "" } },
        { { "A.zip", "B.zip", "A/x.wav", "B/y.wav" }, true, { "A", "B" } },
        { { "A.zip", "A/x.wav", "B/y.wav" }, false, { "" } },
        { { "A/Cues.WAV", "A/x.wav", "B/cues.wav", "B/y.wav" }, true, { "A", "B" } },
        { { "A/Cuerdas.wav", "A/x.wav", "B/Cuerdas2.wav", "B/y.wav" }, false, { "" } },
        { { "A/Click1.wav", "B/Metronome.wav" }, true, { "A", "B" } },
        { { "A/Gu\xc3\xad" "a.wav", "B/GUIA voz.wav" }, true, { "A", "B" } },
        { { "A/  Drums   Kit .wav", "B/drums kit.flac" }, true, { "A", "B" } },
        { { "Song/x.wav", "song/y.wav" }, false, { "" } },   // folder names are case-sensitive
        { { "A/Backup/Drums.wav", "B/Backup/Drums.wav", "A/x.wav", "B/y.wav" }, false, { "" } },
    };
    for (const auto& c : cases)
    {
        const auto r = cancionesDelArchivo (c.in);
        EXPECT_EQ (r.varias, c.varias) << c.in.front();
        EXPECT_EQ (names (r), c.names) << c.in.front();
    }
}

TEST (ArchiveSongs, SplitSongsHoldTheirOwnPathsAsGiven)
{
    // A.zip and Set/readme.txt lie outside both song folders, so neither reaches a song. The
    // backslash path and Set/A/notes.txt land in the same folder, yet each keeps its own spelling.
    const auto r = cancionesDelArchivo ({ "A.zip", "Set\\A\\Drums.wav", "./Set/B/Drums.wav", "Set/A/notes.txt", "Set/readme.txt" });
    ASSERT_TRUE (r.varias);
    ASSERT_EQ (r.canciones.size(), 2u);
    EXPECT_EQ (r.canciones[0].rutas, (Paths { "Set\\A\\Drums.wav", "Set/A/notes.txt" }));
    EXPECT_EQ (r.canciones[1].rutas, (Paths { "./Set/B/Drums.wav" }));
}

TEST (ArchiveSongs, MacResourceForksDoNotStopTheDescent)
{
    // Counted as a folder, __MACOSX would sit beside Song and leave no single wrapper to take the
    // name from. It is passed over for the name, but its path stays in rutas.
    const Paths in { "__MACOSX/Song/._Drums.wav", "Song/Drums.wav" };
    const auto r = cancionesDelArchivo (in);
    ASSERT_EQ (r.canciones.size(), 1u);
    EXPECT_EQ (r.canciones[0].nombre, "Song");
    EXPECT_EQ (r.canciones[0].rutas, in);
}
