/*
 * Checks how stretched-audio cache files are named, validated, pruned and collected, by running
 * the static functions of OfflineStretchProcessor on real files in a temporary folder. The fixture
 * points the shared cache root at that folder, which is how calls without a root argument, such as
 * getCacheFile and markCacheUsed, end up there; the collecting and clearing calls receive the same
 * folder explicitly. Results are judged by which files remain and by exact return texts, so a
 * change to a file name or message has to be matched here.
 */
#include "engine/stretch/OfflineStretchProcessor.h"

#include <gtest/gtest.h>

using corvantix::stretch::OfflineStretchProcessor;

namespace
{
struct CacheFolder : ::testing::Test
{
    // Supplies a unique path only. JUCE does not create the file, so SetUp can make a directory
    // under that name.
    juce::TemporaryFile tmp;
    juce::File root;
    void SetUp() override
    {
        root = tmp.getFile();
        root.createDirectory();
        OfflineStretchProcessor::cacheRootOverride() = root;
    }
    void TearDown() override
    {
        // The override outlives the fixture, so it is reset before the folder goes; otherwise
        // later code in the same process would resolve cache paths inside a deleted directory.
        OfflineStretchProcessor::cacheRootOverride() = juce::File();
        root.deleteRecursively();
    }
    // Creates missing parent folders, so tests can name deep paths directly. A failed ASSERT_TRUE
    // returns from this helper only, and the calling test carries on. The default text makes a
    // one-byte file.
    static void put (const juce::File& f, const juce::String& text = "x")
    {
        f.getParentDirectory().createDirectory();
        ASSERT_TRUE (f.replaceWithText (text));
    }
};
}

TEST_F (CacheFolder, NamesFollowTheRule)
{
    struct Case { const char* song; const char* track; double ratio; float semis; double rate; bool formants; const char* rel; };
    // The name holds ratio times 100000, semitones times 1000 and the rate cut to an integer:
    // 1.05, -2 and 48000 give 105000_-2000_48000. Formants add _f before the version. Negative
    // zero must print as 0, and 44100.9 becomes 44100. A practica- prefix is dropped from the id
    // and sends the file to practica/estirado instead of stretched.
    const Case cases[] = {
        { "s1", "bass", 1.05, -2.0f, 48000, false, "Songs/s1/stretched/bass_105000_-2000_48000_v8.flac" },
        { "s1", "Lead Vox", 0.9, 3.0f, 44100, true, "Songs/s1/stretched/Lead Vox_90000_3000_44100_f_v8.flac" },
        { "s1", "gtr/1", 1.25, 0.5f, 44100.0, false, "Songs/s1/stretched/gtr_1_125000_500_44100_v8.flac" },
        { "s1", "t", 1.0, -0.0f, 44100.9, false, "Songs/s1/stretched/t_100000_0_44100_v8.flac" },
        { "a:b", "t", 0.000025, 0.0f, 44100, false, "Songs/a_b/stretched/t_2_0_44100_v8.flac" },       // 2.5 rounds to even
        { "practica-abc", "t", 1.0, 0.0f, 44100, false, "Songs/abc/practica/estirado/t_100000_0_44100_v8.flac" },
    };
    for (const auto& c : cases)
    {
        const auto f = OfflineStretchProcessor::getCacheFile (c.song, c.track, c.ratio, c.semis, c.rate, c.formants);
        EXPECT_EQ (f.getRelativePathFrom (root), juce::String (c.rel)) << c.track;
        // Asking for a path also creates its folder, though not the file; later tests depend on
        // this.
        EXPECT_TRUE (f.getParentDirectory().isDirectory());
    }
    EXPECT_EQ (OfflineStretchProcessor::sanitise ("a/b\\c:d*e?f\"g<h>i|j k"), "a_b_c_d_e_f_g_h_i_j k");
}

TEST_F (CacheFolder, StampDecidesValidity)
{
    const auto source = root.getChildFile ("src.wav");
    put (source, "audio");
    const auto cache = OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false);
    const auto url = "file://" + source.getFullPathName();

    EXPECT_FALSE (OfflineStretchProcessor::cacheVigente (cache, url)) << "no file";
    put (cache);
    // A cache file without a stamp is accepted, so a missing stamp never forces a new render by
    // itself.
    EXPECT_TRUE (OfflineStretchProcessor::cacheVigente (cache, url)) << "no stamp";
    OfflineStretchProcessor::escribirSelloDeFuente (cache, url);
    const auto stamp = OfflineStretchProcessor::archivoDelSello (cache);
    EXPECT_EQ (stamp.getFileName(), cache.getFileName() + ".fuente");
    // The stamp is the source's size in bytes, a dash, and its modification time in milliseconds;
    // "audio" gives the 5.
    EXPECT_EQ (stamp.loadFileAsString(), "5-" + juce::String (source.getLastModificationTime().toMilliseconds()));
    EXPECT_TRUE (OfflineStretchProcessor::cacheVigente (cache, url));
    // The size stays at 5 bytes, so the time alone has to invalidate the cache.
    source.setLastModificationTime (source.getLastModificationTime() + juce::RelativeTime::seconds (10));
    EXPECT_FALSE (OfflineStretchProcessor::cacheVigente (cache, url)) << "touched source";
    // The stamp on disk no longer matches the local source, yet a remote address is accepted
    // because the file's existence is enough there.
    EXPECT_TRUE (OfflineStretchProcessor::cacheVigente (cache, "https://example.invalid/a.wav")) << "remote source";
    OfflineStretchProcessor::escribirSelloDeFuente (cache, "relative/path.wav");
    EXPECT_FALSE (stamp.exists()) << "an empty stamp removes the file";
}

TEST_F (CacheFolder, PublishingKeepsOneParameterSetAndSparesLookalikeTracks)
{
    // The file to keep is t_110000_0_44100_v8.flac, so the entries in gone differ from it by
    // ratio, formants, version or extension.
    const auto keep = OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, 44100, false);
    const auto dir = keep.getParentDirectory();
    const juce::StringArray gone { "t_100000_0_44100_v8.flac", "t_110000_0_44100_f_v8.flac", "t_110000_0_44100_v7.flac",
                                   "t_100000_0_44100_v8.flac.fuente", "t_110000_0_44100_v7.flac.fuente",
                                   "t_110000_0_44100_v2.wav", "t_110000_0_44100_v8.flac.tmp" };
    // Tracks t_1 and t_x also begin with "t_", so matching on that prefix alone would delete their
    // files. After the track name must come exactly the parameter fields: t_1_100000_0_44100 has
    // one number too many for track t.
    const juce::StringArray stay { "t_1_100000_0_44100_v8.flac", "t_x_110000_0_44100_v8.flac", "tt_100000_0_44100_v8.flac",
                                   "t_1_100000_0_44100_v8.flac.fuente", "other_100000_0_44100_v8.flac", "lastused.txt" };
    for (auto& n : gone) put (dir.getChildFile (n));
    for (auto& n : stay) put (dir.getChildFile (n));
    put (keep);

    OfflineStretchProcessor::deleteStaleCacheVersions (keep);
    // The count of 2 fits the two other v8 sets in gone: ratio 100000, and 110000 with formants.
    EXPECT_EQ (OfflineStretchProcessor::pruneOtherParamSetsForTrack (keep, "t"), 2);
    for (auto& n : gone) EXPECT_FALSE (dir.getChildFile (n).exists()) << n;
    for (auto& n : stay) EXPECT_TRUE (dir.getChildFile (n).exists()) << n;
    EXPECT_TRUE (keep.exists());
}

TEST_F (CacheFolder, LastUseMarkerOnlyForExistingOrdinarySongs)
{
    OfflineStretchProcessor::markCacheUsed ("nofolder");
    EXPECT_FALSE (root.getChildFile ("Songs/nofolder").exists()) << "the folder is never created";
    // Called for its side effect of creating the practice folder. Without it, the missing marker
    // would prove nothing, since a song with no folder gets none anyway.
    OfflineStretchProcessor::getCacheFile ("practica-abc", "t", 1, 0, 44100, false);
    OfflineStretchProcessor::markCacheUsed ("practica-abc");
    EXPECT_FALSE (root.getChildFile ("Songs/abc/practica/estirado/lastused.txt").exists());
    OfflineStretchProcessor::getCacheFile ("s", "t", 1, 0, 44100, false);
    OfflineStretchProcessor::markCacheUsed ("s");
    EXPECT_TRUE (root.getChildFile ("Songs/s/stretched/lastused.txt").existsAsFile());
}

TEST_F (CacheFolder, GarbageCollectionKeepsListedSongsAndEvictsOldestFirst)
{
    // Builds a song whose size counts against the budget and whose marker age sets the eviction
    // order. The time is set after the marker is written, because writing would reset it.
    auto song = [&] (const juce::String& id, int bytes, int ageMinutes) {
        const auto f = root.getChildFile ("Songs/" + id + "/stretched/t_100000_0_44100_v8.flac");
        put (f, juce::String::repeatedString ("a", bytes));
        const auto marker = f.getSiblingFile ("lastused.txt");
        put (marker);
        marker.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (ageMinutes));
        return f.getParentDirectory();
    };
    const auto oldest = song ("old", 1000, 300), middle = song ("mid", 1000, 200), newest = song ("new", 1000, 100);
    const auto orphan = song ("orphan", 10, 1);
    const auto uuidStyle = root.getChildFile ("0123456789abcdef0123456789abcdef-xyz/stretched");
    put (uuidStyle.getChildFile ("a.flac"));
    const auto practice = root.getChildFile ("Songs/old/practica/estirado/a.flac");
    put (practice);
    put (root.getChildFile ("stretch_cache/x.wav"));
    const auto onlyMarker = root.getChildFile ("Songs/empty/stretched/lastused.txt");
    put (onlyMarker);

    juce::StringArray logs;
    // Three listed songs of about 1000 bytes exceed the 1500 budget. Dropping old leaves about
    // 2000, mid is protected, so new goes too and about 1000 remain. The orphan is the most
    // recently used and tiny, but goes because its id is not listed.
    const auto summary = OfflineStretchProcessor::collectGarbage (root, { "old", "mid", "new", "empty" }, 1500, { "mid" },
                                                                  [&] (auto& l) { logs.add (l); });
    EXPECT_FALSE (orphan.exists());
    EXPECT_FALSE (uuidStyle.exists()) << "not kept: an orphan";
    EXPECT_FALSE (root.getChildFile ("stretch_cache").exists());
    EXPECT_FALSE (oldest.exists()) << "the oldest unprotected goes first";
    EXPECT_TRUE (middle.exists()) << "protected";
    EXPECT_FALSE (newest.exists()) << "still over budget after the oldest";
    EXPECT_TRUE (practice.exists());
    EXPECT_TRUE (onlyMarker.exists());
    // The three orphans are the unlisted song, the folder directly under the root and
    // stretch_cache. The last figure is 4, the number of listed ids, although two of them were
    // just evicted.
    EXPECT_EQ (summary.toStdString(), "[STRETCH-GC] GC | huérfanos=3 | canciones desalojadas por tope=2 | protegidas (en uso o procesándose)=1"
                        " | en uso=0.0MB / tope=0MB | conservadas=4 canción(es) con pref activa");
    EXPECT_TRUE (logs.isEmpty());

    const auto warn = OfflineStretchProcessor::collectGarbage (root, { "mid" }, 0, { "mid" }, [&] (auto& l) { logs.add (l); });
    EXPECT_TRUE (middle.exists()) << "budget 0 with only protected songs deletes nothing";
    ASSERT_EQ (logs.size(), 1);
    // rfind with position 0 tests for a prefix, leaving the rest of the warning free to change.
    EXPECT_EQ (logs[0].toStdString().rfind ("[STRETCH-GC] AVISO: tope excedido y solo queda lo PROTEGIDO (1 canción(es), 0.0MB)", 0), 0u);
}

TEST_F (CacheFolder, TemporaryFilesOfProtectedSongsSurviveWhileRecent)
{
    const auto dir = root.getChildFile ("Songs/p/stretched");
    put (dir.getChildFile ("t_100000_0_44100_v8.flac.tmp"), "1234");
    dir.getChildFile ("t_100000_0_44100_v8.flac.tmp")
        .setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (10));
    put (dir.getChildFile ("old.tmp"));
    dir.getChildFile ("old.tmp").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (40));
    // The budget of 1 GiB keeps eviction out of play, so only the age rule acts: for a protected
    // song the 10-minute file stays and the 40-minute one goes. Without protection, the second
    // call removes the recent one as well.
    OfflineStretchProcessor::collectGarbage (root, { "p" }, 1 << 30, { "p" }, {});
    EXPECT_TRUE (dir.getChildFile ("t_100000_0_44100_v8.flac.tmp").exists());
    EXPECT_FALSE (dir.getChildFile ("old.tmp").exists());
    OfflineStretchProcessor::collectGarbage (root, { "p" }, 1 << 30, {}, {});
    EXPECT_FALSE (dir.getChildFile ("t_100000_0_44100_v8.flac.tmp").exists());
}

TEST_F (CacheFolder, ClearingAllAndOneSong)
{
    put (root.getChildFile ("Songs/a/stretched/x.flac"));
    put (root.getChildFile ("Songs/b/stretched/x.flac"));
    put (root.getChildFile ("Songs/b/practica/estirado/x.flac"));
    put (root.getChildFile ("Songs/b/track.wav"));
    EXPECT_EQ (OfflineStretchProcessor::clearSong (root, "a").toStdString(), "[STRETCH-GC] caché de canción borrado | song=a");
    EXPECT_FALSE (root.getChildFile ("Songs/a/stretched").exists());
    EXPECT_TRUE (root.getChildFile ("Songs/b/stretched").exists());
    EXPECT_TRUE (OfflineStretchProcessor::clearSong (root, "").isEmpty());
    // Joined to Songs, this id would lead back to song b. The call returns a message rather than
    // an empty text, but b's folder must survive.
    EXPECT_NE (OfflineStretchProcessor::clearSong (root, "../Songs/b"), "") ;
    EXPECT_TRUE (root.getChildFile ("Songs/b/stretched").exists()) << "an id that leaves the folder is not followed";
    // Song a was cleared earlier, so only b's folder is counted. Practice renders and the source
    // track lie outside stretched and stay.
    EXPECT_EQ (OfflineStretchProcessor::clearAll (root), "[STRETCH-CLEAR] borradas 1 carpeta(s) stretched/ en disco");
    EXPECT_FALSE (root.getChildFile ("Songs/b/stretched").exists());
    EXPECT_TRUE (root.getChildFile ("Songs/b/practica/estirado/x.flac").exists());
    EXPECT_TRUE (root.getChildFile ("Songs/b/track.wav").exists());
}
