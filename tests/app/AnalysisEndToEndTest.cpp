/*
 * Drives the whole application as its page would: a message goes in through the browser component,
 * and the test pumps the message loop until the answering events come out. The fixture builds the
 * application and a song folder under the storage root, and the helpers write stems of known
 * content there. Expected values come from a second computation in this code, from the way a
 * signal was made, or from outside tools such as sox, ffmpeg and flac. Answers to several requests
 * are collected by id, and emitted events pile up until a test clears them. Tests that need an
 * absent tool are skipped.
 */
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/RunTool.h"
#include "tests/support/SplicedFlac.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "storage/RememberedMode.h"
#include "analysis/Fingerprint.h"
#include "analysis/StemPaths.h"
#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace
{
using maintest::message;
// Rate of the stems written here and of the audio setup saved by the fixture, so a frame count in
// a test means the same in the file and in the engine.
constexpr double kRate = 44100.0;

/** One stem's samples, planar, as written to its float WAV file. */
struct Stem
{
    // Indexed by channel, then frame. All channels must have the same length, since the helpers
    // take the length from the first one.
    std::vector<std::vector<float>> channels;
    // A setting sent along with the track; the samples in the file are written without it.
    float volumeDb = 0;
    // A bare pointer, so it has to point to text that outlives the stem, as string literals do.
    const char* type = "KEYS";
};

Stem tone (double freq, float amplitude, int channels, juce::int64 frames, float volumeDb, const char* type = "KEYS")
{
    Stem s;
    s.volumeDb = volumeDb;
    s.type = type;
    s.channels.assign ((size_t) channels, std::vector<float> ((size_t) frames));
    for (int c = 0; c < channels; ++c)
        for (juce::int64 i = 0; i < frames; ++i)
        {
            // A slow swell makes the bars differ from each other.
            const double env = 0.2 + 0.8 * (double) i / (double) frames;
            // The second channel gets half the level, so a waveform that reads just one side
            // differs from one that averages both.
            s.channels[(size_t) c][(size_t) i] = (float) (amplitude * env * std::sin (2.0 * M_PI * freq * (double) i / kRate) * (c == 0 ? 1.0 : 0.5));
        }
    return s;
}

/** A file of this test where no job may write: outside the storage root and outside the
    system's temporary folder (where the page's leftovers count as inside). The working folder
    or the home folder may lie in either, as with a checkout under /tmp. */
juce::File outsideFile (const juce::String& name)
{
    for (const auto& base : { juce::File::getCurrentWorkingDirectory(), juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                              juce::File ("/var/tmp"), juce::File ("/srv") })
    {
        // The folder is new and unique to the call, which lets a test delete the whole parent
        // folder of the returned file afterwards.
        const auto folder = base.getChildFile ("cx-outside-" + juce::String ((int) ::getpid()) + "-" + juce::Uuid().toString().substring (0, 8));
        // Permission is asked before the folder is made, so a candidate where jobs may write is
        // left without a trace and the next one is tried.
        if (! corvantix::stems::sePuedeEscribir (folder.getChildFile (name)) && folder.createDirectory())
            return folder.getChildFile (name);
    }
    // An empty file object means no place was found. Callers assert that the parent folder exists
    // before they copy anything.
    return {};
}

bool writeFloatWav (const juce::File& f, const Stem& s, double rate = kRate)
{
    f.getParentDirectory().createDirectory();
    // JUCE's file stream appends to an existing file, so an old one has to go first.
    f.deleteFile();
    // At 32 bits JUCE's WAV writer stores floats, so the samples reach the file without rounding.
    std::unique_ptr<juce::AudioFormatWriter> w (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) s.channels.size(), 32, {}, 0));
    if (w == nullptr) return false;
    std::vector<const float*> ptrs;
    for (const auto& c : s.channels) ptrs.push_back (c.data());
    // The header is completed when the writer is destroyed on return, so the file is ready once
    // this function has returned.
    return w->writeFromFloatArrays (ptrs.data(), (int) ptrs.size(), (int) s.channels[0].size());
}

/** The waveform computed here from the stems as written: mixed with their gains after the
    lead-in pad, every stride-th sample of each bar, normalised. */
struct Reference { std::vector<float> peaks, lo, hi; };
// Works in two passes. The first finds level, minimum and maximum of each bar and the largest of
// each over the song; the second divides by those, which are not known before the last bar.
Reference referencePeaks (const std::vector<Stem>& stems, juce::int64 padFrames, int bars)
{
    juce::int64 maxLength = 0;
    for (const auto& s : stems)
        maxLength = std::max (maxLength, (juce::int64) s.channels[0].size() + padFrames);
    // Whole-number division: 143325 frames over 200 bars give 716 per bar, and the last 125 frames
    // belong to no bar.
    const juce::int64 perBar = std::max<juce::int64> (1, maxLength / bars);
    // About 30 samples are looked at per bar, but never more than 50 frames apart: 716 gives a
    // stride of 23, while a bar of 2205 would give 73 and is held at 50.
    const juce::int64 stride = std::clamp<juce::int64> (perBar / 30, 1, 50);
    const auto sampleAt = [&] (const Stem& s, int c, juce::int64 frame) -> float {
        const auto i = frame - padFrames;
        // Frames inside the pad or after a short stem's end are silent, so stems of different
        // lengths can be summed over the longest.
        if (i < 0 || i >= (juce::int64) s.channels[0].size()) return 0.0f;
        // A channel the stem lacks falls back to its last one, so a mono stem sounds on both
        // sides.
        return s.channels[(size_t) std::min<int> (c, (int) s.channels.size() - 1)][(size_t) i];
    };
    std::vector<double> level ((size_t) bars), lo ((size_t) bars), hi ((size_t) bars);
    double levelRef = 0, extremeRef = 0;
    for (int b = 0; b < bars; ++b)
    {
        const auto start = b * perBar, end = std::min (maxLength, start + perBar);
        double largest = 0, squares = 0, l = 0, h = 0;
        int count = 0;
        for (auto f = start; f < end; f += stride)
        {
            double left = 0, right = 0;
            for (const auto& s : stems)
            {
                // At -60 dB or lower a track is treated as off, not merely as very quiet.
                const double g = s.volumeDb <= -60 ? 0.0 : std::pow (10.0, s.volumeDb / 20.0);
                left += g * sampleAt (s, 0, f);
                right += g * sampleAt (s, 1, f);
            }
            // Both sides are averaged before the extremes are taken, so opposite signals on left
            // and right cancel in the picture.
            const double v = (left + right) * 0.5;
            largest = std::max (largest, std::abs (v));
            squares += v * v;
            ++count;
            l = std::min (l, v);
            h = std::max (h, v);
        }
        // For a sine the 0.85 * peak term wins, since its RMS is 0.71 of the peak. RMS takes over
        // for dense material near a constant level.
        level[(size_t) b] = std::max (0.85 * largest, std::sqrt (squares / count));
        lo[(size_t) b] = l;
        hi[(size_t) b] = h;
        levelRef = std::max (levelRef, level[(size_t) b]);
        // Minimum and maximum share one reference, so a wave that is larger on one side of zero
        // keeps that shape.
        extremeRef = std::max ({ extremeRef, -l, h });
    }
    Reference r;
    for (int b = 0; b < bars; ++b)
    {
        r.peaks.push_back ((float) std::min (level[(size_t) b] / levelRef, 1.0));
        r.lo.push_back ((float) std::clamp (lo[(size_t) b] / extremeRef, -1.0, 0.0));
        r.hi.push_back ((float) std::clamp (hi[(size_t) b] / extremeRef, 0.0, 1.0));
    }
    return r;
}

// An ASSERT in here ends this helper and not the calling test, which goes on with its own checks.
void expectMatches (const juce::var& event, const Reference& r)
{
    const auto* peaks = event["peaks"].getArray();
    const auto* lo = event["peaksMin"].getArray();
    const auto* hi = event["peaksMax"].getArray();
    ASSERT_TRUE (peaks != nullptr && lo != nullptr && hi != nullptr);
    ASSERT_EQ (peaks->size(), (int) r.peaks.size());
    ASSERT_EQ (lo->size(), (int) r.lo.size());
    for (int i = 0; i < peaks->size(); ++i)
    {
        // The tolerance leaves room for numbers rounded on their way to the page.
        EXPECT_NEAR ((double) (*peaks)[i], r.peaks[(size_t) i], 2e-4) << "bar " << i;
        EXPECT_NEAR ((double) (*lo)[i], r.lo[(size_t) i], 2e-4) << "bar " << i;
        EXPECT_NEAR ((double) (*hi)[i], r.hi[(size_t) i], 2e-4) << "bar " << i;
    }
}

/** A tune of short decaying notes picked at random (fixed seed), in stereo. */
Stem melody (double seconds)
{
    Stem s;
    const auto frames = (size_t) (seconds * kRate);
    s.channels.assign (2, std::vector<float> (frames, 0.0f));
    juce::Random random (26);
    // At 0.23 s per note the decay has reached about an eighth, so each new note has a clear
    // attack.
    const auto noteFrames = (size_t) (0.23 * kRate);
    for (size_t start = 0; start < frames; start += noteFrames)
    {
        const double freq = 110.0 * std::pow (2.0, random.nextInt (48) / 12.0);
        // The second partial lies at 1.5, 2 or 2.5 times the first, which varies the notes beyond
        // their 48 possible pitches.
        const double second = freq * (1.5 + random.nextInt (3) * 0.5);
        for (size_t i = 0; i < noteFrames && start + i < frames; ++i)
        {
            const double t = (double) i / kRate, env = std::exp (-t * 9.0);
            const auto v = (float) (0.3 * env * (std::sin (2 * M_PI * freq * t) + 0.5 * std::sin (2 * M_PI * second * t)));
            s.channels[0][start + i] = v;
            s.channels[1][start + i] = 0.8f * v;
        }
    }
    return s;
}

// Asks the shell whether the command can be found. Tests call this first and skip themselves when
// a tool they depend on is not installed.
bool haveTool (const char* name) { return std::system ((juce::String ("command -v ") + name + " >/dev/null 2>&1").toRawUTF8()) == 0; }

// Fixture giving each test an application of its own and an empty song folder. Messages go in
// through send, and answers are read back with events.
class AnalysisEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The audio setup and the remembered mode are stored before the component is built, so
        // that it starts with them.
        ASSERT_TRUE (maintest::saveVirtual8Setup ((int) kRate, 256));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        // Both sides have to be up: the engine for the audio and the ready event for the page. A
        // message sent earlier might find no one to answer it.
        ASSERT_TRUE (pumpUntil ([&] { return engine().isEngineReady() && ! events ("BACKEND_READY").empty(); }));
        // The folder lies under the storage root, where jobs are allowed to write and delete.
        // Leftovers of an interrupted run are cleared first.
        dir = corvantix::storage::getRoot().getChildFile ("Songs").getChildFile ("analysis-e2e");
        dir.deleteRecursively();
        dir.createDirectory();
    }

    void TearDown() override
    {
        // GoogleTest calls this even after a failed SetUp, so the component may not exist. The
        // engine's start is joined before the component is destroyed.
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        dir.deleteRecursively();
    }

    AudioEngine& engine() { return main->getAudioEngine(); }
    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    // Returns what has been emitted so far, oldest first. A test that waits for a fresh event of
    // the same kind must clear the list before sending.
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    // Writes the stems to disk and returns the track list describing them. File names come from
    // the song id and the index, so a second call with the same id replaces the files of the
    // first.
    juce::var trackList (const juce::String& songId, const std::vector<Stem>& stems)
    {
        juce::Array<juce::var> tracks;
        for (size_t k = 0; k < stems.size(); ++k)
        {
            const auto file = dir.getChildFile (songId + "-" + juce::String ((int) k) + ".wav");
            EXPECT_TRUE (writeFloatWav (file, stems[k]));
            // The var made from this pointer below takes over the object by reference count, so it
            // is not deleted here.
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", songId + "_" + juce::String ((int) k));
            t->setProperty ("name", "stem " + juce::String ((int) k));
            t->setProperty ("url", file.getFullPathName());
            t->setProperty ("instrumentType", stems[k].type);
            // The gain travels as a number beside the file, which is why the reference has to
            // apply it too.
            t->setProperty ("volume", stems[k].volumeDb);
            tracks.add (juce::var (t));
        }
        return tracks;
    }

    // The duration is taken from the first stem without the lead-in pad, so a test whose stems
    // differ in length should put the longest first.
    juce::var loadSong (const juce::String& songId, const std::vector<Stem>& stems, int bars, double padSec, bool skipPeaks = false)
    {
        return message ("LOAD_SONG", { { "songId", songId }, { "tracks", trackList (songId, stems) }, { "numBars", bars },
                                       { "audioLeadPadSec", padSec }, { "skipPeaks", skipPeaks },
                                       { "duration", (double) stems[0].channels[0].size() / kRate } });
    }

    std::unique_ptr<MainComponent> main;
    juce::File dir;
};
} // namespace

TEST_F (AnalysisEndToEnd, ALoadSendsTheWaveformOfItsTracksWithTheLeadPadAndTheClickLeftOut)
{
    const juce::int64 frames = (juce::int64) (3 * kRate);
    // A stereo stem, a mono stem at -6 dB and a loud click. A waveform that ignored gain,
    // mishandled mono or let the click in would miss the reference.
    const std::vector<Stem> stems { tone (220, 0.5f, 2, frames, 0.0f), tone (55, 0.4f, 1, frames, -6.0f),
                                    tone (1000, 0.9f, 2, frames, 0.0f, "CLICK") };
    send (loadSong ("songW", stems, 200, 0.25));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_UPDATE").empty(); }, 20000));
    const auto e = events ("WAVEFORM_UPDATE")[0];
    EXPECT_EQ (e["songId"].toString(), "songW");
    // The half added before the cast rounds to the nearest frame. 0.25 s is 11025 frames, about 15
    // of the 716-frame bars.
    expectMatches (e, referencePeaks ({ stems[0], stems[1] }, (juce::int64) (0.25 * kRate + 0.5), 200));
    // The first bars lie inside the lead-in pad.
    EXPECT_EQ ((double) e["peaks"][0], 0.0);
    // Also in typed form, with the same numbers.
    const auto typed = maintest::typedEventsOf (main->getWebBrowser(), "WAVEFORM_UPDATE");
    ASSERT_EQ (typed.size(), 1u);
    // Bar 150 lies well inside the music, so the comparison is not between two zeros.
    EXPECT_NEAR ((double) typed[0]["peaks"][150], (double) e["peaks"][150], 1e-6);
    EXPECT_TRUE (engine().getWaveform().frontendHoldsCurrentPeaks());
}

TEST_F (AnalysisEndToEnd, ANewerSongDropsTheStaleWaveformAndSkippedPeaksSendNone)
{
    // Three stems of 40 s and 800 bars give the waveform job enough work to be still busy when the
    // next song arrives.
    const juce::int64 frames = (juce::int64) (40 * kRate);
    const std::vector<Stem> a { tone (220, 0.5f, 2, frames, 0.0f), tone (330, 0.5f, 2, frames, 0.0f), tone (440, 0.5f, 2, frames, 0.0f) };
    const std::vector<Stem> b { tone (110, 0.3f, 1, (juce::int64) (2 * kRate), 0.0f) };
    const auto loadA = loadSong ("songA", a, 800, 0.0);
    const auto loadB = loadSong ("songB", b, 100, 0.0);
    send (loadA);
    // Song B goes out once A is loaded, because the aim is to interrupt A's waveform and not its
    // loading.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 30000));
    // Song A's peaks are being computed when song B replaces it.
    main->getWebBrowser().clearEmittedEvents();
    send (loadB);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_UPDATE").empty(); }, 30000));
    // The extra wait gives a late update of song A time to turn up. Without it the checks below
    // could pass too early.
    pumpFor (1500);
    // On a busy machine song A's peaks may be done before B's load reaches the engine; that
    // update is not stale. Once anything of B's load has come out, none of A's may follow.
    std::vector<juce::var> updates;
    bool bStarted = false;
    for (const auto& e : main->getWebBrowser().getEmittedEvents())
    {
        // The list holds events of other kinds too; only those sent to the page count here.
        if (e.eventId != "fromNative") continue;
        const auto song = e.payload.getProperty ("songId", {}).toString();
        const bool update = e.payload.getProperty ("action", {}).toString() == "WAVEFORM_UPDATE";
        if (update && song == "songA")
            EXPECT_FALSE (bStarted) << "a stale waveform of song A came after song B's load began";
        else if (update)
            updates.push_back (e.payload);
        // Any event naming song B marks the point after which an update of A is stale, not just
        // B's own waveform.
        bStarted = bStarted || song == "songB";
    }
    juce::StringArray songs;
    for (const auto& u : updates)
        songs.add (u["songId"].toString() + "/" + juce::String (u["peaks"].size()));
    // One update exactly: a second one for song B would mean its waveform was computed or sent
    // twice.
    ASSERT_EQ (updates.size(), 1u) << songs.joinIntoString (",");
    EXPECT_EQ (updates[0]["songId"].toString(), "songB");
    expectMatches (updates[0], referencePeaks (b, 0, 100));

    main->getWebBrowser().clearEmittedEvents();
    // The last argument asks for no waveform. The engine must send none and still regard the page
    // as holding current peaks.
    send (loadSong ("songC", b, 100, 0.0, true));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 30000));
    pumpFor (800);
    EXPECT_TRUE (events ("WAVEFORM_UPDATE").empty());
    EXPECT_TRUE (engine().getWaveform().frontendHoldsCurrentPeaks());
}

TEST_F (AnalysisEndToEnd, AnActivatedPreloadSendsItsWaveform)
{
    const juce::int64 frames = (juce::int64) (2 * kRate);
    const std::vector<Stem> first { tone (220, 0.5f, 2, frames, 0.0f) };
    // Different gains and channel counts from the first song, so its waveform could not pass for
    // this one.
    const std::vector<Stem> next { tone (90, 0.6f, 2, frames, -3.0f), tone (600, 0.2f, 1, frames, 0.0f) };
    send (loadSong ("songP1", first, 100, 0.0));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_UPDATE").empty(); }, 20000));
    // A preload names its length "durationSec" where a load says "duration". Its pad is 0.5 s,
    // 22050 frames.
    send (message ("PRELOAD_SONG", { { "songId", "songP2" }, { "bpm", 120.0 }, { "tracks", trackList ("songP2", next) }, { "numBars", 120 },
                                     { "audioLeadPadSec", 0.5 }, { "durationSec", 2.0 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("PRELOAD_COMPLETE").empty(); }, 20000));
    // The first song's waveform is already in the list and would end the wait below at once.
    main->getWebBrowser().clearEmittedEvents();
    send (message ("ACTIVATE_PRELOADED", { { "songId", "songP2" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_UPDATE").empty(); }, 20000));
    const auto e = events ("WAVEFORM_UPDATE")[0];
    EXPECT_EQ (e["songId"].toString(), "songP2");
    expectMatches (e, referencePeaks (next, (juce::int64) (0.5 * kRate + 0.5), 120));
}

TEST_F (AnalysisEndToEnd, ASongFromTheStretchCacheSendsTheWaveformOfItsRendersWithTheirOwnLeadPad)
{
    const juce::int64 frames = (juce::int64) (3 * kRate);
    const std::vector<Stem> stems { tone (220, 0.5f, 2, frames, -6.0f) };
    // Kept in a variable because the same message is sent again further down with one property
    // added.
    auto load = loadSong ("songS", stems, 120, 0.25);
    send (load);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    // Renders the song at a new tempo into the song's own "stretched" folder, which fills the
    // cache the second load is to use.
    send (message ("APPLY_STRETCH", { { "bpm", 132.0 }, { "semitones", 0.0 }, { "trabajo", 3 } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("STRETCH_COMPLETE").empty(); }, 30000));
    const auto renders = corvantix::storage::getRoot().getChildFile ("Songs/songS/stretched").findChildFiles (juce::File::findFiles, false, "*.flac");
    // One stem gives one render. A second file would leave unclear which of them was played.
    ASSERT_EQ (renders.size(), 1);

    // The page asks for the song at that tempo again, with no peak list of its own.
    main->getWebBrowser().clearEmittedEvents();
    // A var holds its object by reference, so this changes the stored message itself and
    // everything else in it stays as first sent.
    load.getDynamicObject()->setProperty ("stretchBpm", 132.0);
    send (load);
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_UPDATE").empty(); }, 20000));
    ASSERT_FALSE (events ("SESSION_LOADED").empty());
    // Confirms that the renders were used. Without this a plain load could supply the waveform and
    // the test would check the wrong path.
    EXPECT_TRUE ((bool) events ("SESSION_LOADED")[0]["wasPreStretched"]);

    // The waveform is the render's, which already starts with the lead-in pad: not shifted again.
    std::unique_ptr<juce::AudioFormatReader> r (juce::FlacAudioFormat().createReaderFor (new juce::FileInputStream (renders[0]), true));
    ASSERT_NE (r, nullptr);
    Stem render;
    // The render is written without the track's gain, so the reference still has to apply the -6
    // dB.
    render.volumeDb = -6.0f;
    juce::AudioBuffer<float> buffer ((int) r->numChannels, (int) r->lengthInSamples);
    ASSERT_TRUE (r->read (&buffer, 0, buffer.getNumSamples(), 0, true, true));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        render.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    const auto e = events ("WAVEFORM_UPDATE")[0];
    EXPECT_EQ (e["songId"].toString(), "songS");
    // A pad of 0 here: adding the 0.25 s again would move every bar and the comparison would fail.
    expectMatches (e, referencePeaks ({ render }, 0, 120));
}

namespace
{
/** A sox synthesis into a file; false when sox is missing or fails. */
bool sox (const juce::String& args)
{
    return std::system (("sox -q " + args + " 2>/dev/null").toRawUTF8()) == 0;
}

/** ffmpeg's own integrated loudness of a file (the summary's "I:" value). */
double ffmpegIntegrated (const juce::File& f)
{
    // The ebur128 filter prints its measurement as text while the null output discards the audio.
    const auto tool = runTool ({ "ffmpeg", "-nostats", "-hide_banner", "-i", f.getFullPathName(), "-af", "ebur128", "-f", "null", "-" });
    // Only a finished run has the summary: the per-frame lines carry "I:" values of their own.
    if (tool.exitCode != 0 || ! tool.output.contains ("Integrated loudness:"))
    {
        ADD_FAILURE() << "ffmpeg did not finish its loudness summary (exit " << tool.exitCode << "):\n" << tool.output;
        // NaN compares as not near anything, so the caller's own check fails as well.
        return NAN;
    }
    // Takes the text after the last heading and then the first "I:" in it, so a per-frame value
    // cannot be picked up. The number parser stops at the unit that follows.
    const auto summary = tool.output.fromLastOccurrenceOf ("Integrated loudness:", false, false);
    return summary.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();
}

// Encodes the path's UTF-8 bytes, the form messages use in their "B64" twins of a path.
juce::String b64 (const juce::String& s) { return juce::Base64::toBase64 (s.toRawUTF8(), s.getNumBytesAsUTF8()); }
} // namespace

TEST_F (AnalysisEndToEnd, MixLoudnessMeetsTheEbuCaseAndAgreesWithFfmpegOnMusic)
{
    if (! haveTool ("sox") || ! haveTool ("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    const auto ebu = dir.getChildFile ("ebu case 1.wav");
    ASSERT_TRUE (sox ("-n -r 48000 -c 2 -b 24 \"" + ebu.getFullPathName() + "\" synth 20 sine 1000 vol -23dB"));
    const auto music = dir.getChildFile ("music.flac");
    // Noise and a swept band with slow tremolo give a level that changes over 200 s, so gating
    // matters and a plain average would not do.
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 16 \"" + music.getFullPathName()
                      + "\" synth 200 pinknoise synth 200 sine amod 0.3 70 band 200 3000 tremolo 0.17 60 gain -14"));

    auto stem = [] (const juce::String& path, double gain, bool twin) {
        auto* o = new juce::DynamicObject();
        // With the twin set, the plain path names a file that does not exist. The stem can be
        // measured only if the encoded path takes precedence.
        if (twin) { o->setProperty ("pathB64", b64 (path)); o->setProperty ("path", "/nowhere.wav"); }
        else o->setProperty ("path", path);
        o->setProperty ("gain", gain);
        return juce::var (o);
    };
    send (message ("MEASURE_MIX_LOUDNESS", { { "id", "ebu" }, { "stems", juce::Array<juce::var> { stem (ebu.getFullPathName(), 1.0, true) } } }));
    // The path is given as a file address here, which must be accepted like a bare path.
    send (message ("MEASURE_MIX_LOUDNESS", { { "id", "music" }, { "stems", juce::Array<juce::var> { stem ("file://" + music.getFullPathName(), 1.0, false) } } }));
    // Two stems of the same music, one cancelling the other, and a stem at another rate left out.
    send (message ("MEASURE_MIX_LOUDNESS", { { "id", "cancel" }, { "stems", juce::Array<juce::var> {
                                                 stem (music.getFullPathName(), 1.0, false), stem (music.getFullPathName(), -1.0, false),
                                                 stem (ebu.getFullPathName(), 1.0, false) } } }));
    send (message ("MEASURE_MIX_LOUDNESS", { { "id", "empty" }, { "stems", juce::Array<juce::var>() } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("MIX_LOUDNESS_RESULT").size() == 4; }, 60000));

    // Answers are looked up by id, so the test does not depend on the order in which the jobs
    // finish.
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("MIX_LOUDNESS_RESULT")) byId[e["id"].toString()] = e;
    EXPECT_TRUE ((bool) byId["ebu"]["valid"]);
    // A 1 kHz sine with its peak at -23 dBFS on both channels also measures -23 LUFS, so loudness
    // and peak share a figure.
    EXPECT_NEAR ((double) byId["ebu"]["loudnessLufs"], -23.0, 0.1);
    EXPECT_NEAR ((double) byId["ebu"]["peakDbfs"], -23.0, 0.05);
    EXPECT_NEAR ((double) byId["music"]["loudnessLufs"], ffmpegIntegrated (music), 0.1);
    // The 48 kHz file is not counted among the decoded stems. The other two cancel exactly, which
    // leaves silence: no valid loudness and the peak at its floor.
    EXPECT_EQ ((int) byId["cancel"]["decoded"], 2);
    EXPECT_FALSE ((bool) byId["cancel"]["valid"]);
    EXPECT_EQ ((double) byId["cancel"]["peakDbfs"], -200.0);
    EXPECT_EQ ((int) byId["empty"]["decoded"], 0);
    // Nothing to measure is an answer and not an error, so "ok" is true with zero stems decoded.
    EXPECT_TRUE ((bool) byId["empty"]["ok"]);
}

TEST_F (AnalysisEndToEnd, GroupLoudnessResamplesAFileAtAnotherRateBeforeSumming)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox is needed";
    // The same tone at the same level, differing in sample rate alone, so their sum can be
    // predicted.
    const auto a = dir.getChildFile ("a44.wav"), b = dir.getChildFile ("b48.wav");
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 24 \"" + a.getFullPathName() + "\" synth 10 sine 1000 vol -20dB"));
    ASSERT_TRUE (sox ("-n -r 48000 -c 1 -b 24 \"" + b.getFullPathName() + "\" synth 10 sine 1000 vol -20dB"));
    // Measures one file by itself, as the baseline both later comparisons need.
    send (message ("MEASURE_GROUP_LOUDNESS", { { "id", "one" }, { "groupId", "keys" }, { "paths", juce::Array<juce::var> { a.getFullPathName() } } }));
    send (message ("MEASURE_GROUP_LOUDNESS", { { "id", "two" }, { "groupId", "keys" },
                                              { "paths", juce::Array<juce::var> { a.getFullPathName(), "", b.getFullPathName() } } }));
    // A FLAC with a frame of fewer channels than its header is left out like a file that does not open.
    const auto disagree = dir.getChildFile ("disagree.flac");
    const auto bytes = flacWithAMonoFrame (48 * 1024, 3);
    ASSERT_TRUE (disagree.replaceWithData (bytes.getData(), bytes.getSize()));
    send (message ("MEASURE_GROUP_LOUDNESS", { { "id", "with-disagree" }, { "groupId", "keys" },
                                              { "paths", juce::Array<juce::var> { disagree.getFullPathName(), a.getFullPathName() } } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("LOUDNESS_RESULT").size() == 3; }, 60000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("LOUDNESS_RESULT")) byId[e["id"].toString()] = e;
    EXPECT_EQ (byId["two"]["groupId"].toString(), "keys");
    EXPECT_EQ ((int) byId["two"]["decoded"], 2);
    // The odd FLAC is not counted, and the exact equality below shows that none of its samples got
    // into the sum before it was dropped.
    EXPECT_EQ ((int) byId["with-disagree"]["decoded"], 1);
    EXPECT_EQ ((double) byId["with-disagree"]["loudnessLufs"], (double) byId["one"]["loudnessLufs"]);
    // The same tone at both rates adds in phase: 6.02 LU, where summing the 48 kHz samples
    // as they are would give a different tone and about 3 LU.
    EXPECT_NEAR ((double) byId["two"]["loudnessLufs"] - (double) byId["one"]["loudnessLufs"], 6.02, 0.15);
}

TEST_F (AnalysisEndToEnd, TimelineOffsetFindsA441SamplePadAlsoAfterAnMp3RoundTrip)
{
    if (! haveTool ("sox") || ! haveTool ("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    // Wraps the path in quotes because it goes into a shell command line.
    const auto path = [&] (const char* name) { return "\"" + dir.getChildFile (name).getFullPathName() + "\""; };
    // Two stems of noisy, tonal material; the original is their sum, late by 441 samples.
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 16 " + path ("drums.wav") + " synth 30 pinknoise tremolo 2 90 gain -12"));
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 " + path ("bass.wav") + " synth 30 sine 55-220 sine 330 gain -9"));
    ASSERT_TRUE (sox ("-m " + path ("drums.wav") + " -v 1 " + path ("bass.wav") + " -c 2 " + path ("sum.wav")));
    // 441 samples are 10 ms. Padding the front makes the original late, a positive shift; trimming
    // the same amount below makes it early, a negative one.
    ASSERT_TRUE (sox (path ("sum.wav") + " " + path ("late.wav") + " pad 441s"));
    ASSERT_TRUE (sox (path ("sum.wav") + " " + path ("early.wav") + " trim 441s"));
    ASSERT_EQ (std::system (("lame --quiet -b 192 " + path ("late.wav") + " " + path ("late.mp3")).toRawUTF8()), 0);

    const auto request = [&] (const char* id, const char* original, bool twins) {
        // The empty entry and the file that does not exist must both be passed over, which leaves
        // the two stems checked below.
        juce::Array<juce::var> stems { dir.getChildFile ("drums.wav").getFullPathName(), "", dir.getChildFile ("bass.wav").getFullPathName(),
                                       dir.getChildFile ("missing.wav").getFullPathName() };
        auto m = message ("MEASURE_TIMELINE_OFFSET", { { "id", id }, { "stemPaths", stems } });
        const auto o = dir.getChildFile (original).getFullPathName();
        // The plain path is a dummy, so the answer can be right only if the encoded one is
        // preferred.
        if (twins) { m.getDynamicObject()->setProperty ("originalPathB64", b64 (o)); m.getDynamicObject()->setProperty ("originalPath", "/x"); }
        else m.getDynamicObject()->setProperty ("originalPath", "file://" + o);
        return m;
    };
    send (request ("late", "late.wav", true));
    send (request ("early", "early.wav", false));
    send (request ("mp3", "late.mp3", false));
    // Without any stem list there is nothing to compare with, and the request must be answered
    // with an error instead of being dropped.
    send (message ("MEASURE_TIMELINE_OFFSET", { { "id", "none" }, { "originalPath", dir.getChildFile ("late.wav").getFullPathName() } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("TIMELINE_OFFSET_RESULT").size() == 4; }, 60000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("TIMELINE_OFFSET_RESULT")) byId[e["id"].toString()] = e;

    EXPECT_EQ ((int) byId["late"]["desfase"], 441);
    EXPECT_TRUE ((bool) byId["late"]["confiable"]);
    // The original is the sum of the two stems, so once aligned they should agree almost
    // completely.
    EXPECT_GT ((double) byId["late"]["correlacion"], 0.95);
    EXPECT_EQ ((int) byId["late"]["pistas"], 2);
    EXPECT_EQ ((int) byId["late"]["sampleRate"], 44100);
    EXPECT_EQ ((int) byId["early"]["desfase"], -441);
    // The MP3 reader trims the encoder's delay, so the pad is still found within one sample.
    EXPECT_NEAR ((int) byId["mp3"]["desfase"], 441, 1);
    EXPECT_TRUE ((bool) byId["mp3"]["confiable"]);
    EXPECT_FALSE ((bool) byId["none"]["ok"]);
    EXPECT_EQ (byId["none"]["error"].toString(), "sin pistas contra las que medir");
}

TEST_F (AnalysisEndToEnd, FingerprintMatchesItselfAndATrimmedCopyAndDeletesOnlyInsideTheLibrary)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox is needed";
    const auto full = dir.getChildFile ("tune.wav"), cut = dir.getChildFile ("tune-cut.wav");
    ASSERT_TRUE (writeFloatWav (full, melody (40.0)));
    // Removes the first 10 s, so what is at time 0 in the copy is at 10 s in the full tune.
    ASSERT_TRUE (sox ("\"" + full.getFullPathName() + "\" \"" + cut.getFullPathName() + "\" trim 10"));
    const auto outside = outsideFile ("fingerprint-outside.wav");
    ASSERT_TRUE (outside.getParentDirectory().isDirectory());
    // A copy, because the request further down asks for the file it reads to be deleted.
    ASSERT_TRUE (full.copyFileTo (outside));
    const auto inside = dir.getChildFile ("to-delete.wav");
    ASSERT_TRUE (full.copyFileTo (inside));

    send (message ("FINGERPRINT_AUDIO_FILE", { { "id", "full" }, { "path", full.getFullPathName() } }));
    send (message ("FINGERPRINT_AUDIO_FILE", { { "id", "cut" }, { "path", cut.getFullPathName() } }));
    // The same deletion flag goes out for a file inside the library and one outside it; where the
    // file lies decides what happens to it.
    send (message ("FINGERPRINT_AUDIO_FILE", { { "id", "inside" }, { "path", inside.getFullPathName() }, { "deleteSourceAfterRead", true } }));
    send (message ("FINGERPRINT_AUDIO_FILE", { { "id", "outside" }, { "path", outside.getFullPathName() }, { "deleteSourceAfterRead", true } }));
    send (message ("FINGERPRINT_AUDIO_FILE", { { "id", "gone" }, { "path", dir.getChildFile ("nothing.wav").getFullPathName() } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("FINGERPRINT_AUDIO_RESULT").size() == 5; }, 60000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("FINGERPRINT_AUDIO_RESULT")) byId[e["id"].toString()] = e;

    // Rebuilds a fingerprint from the two parallel lists in the event. Hashes go through a 64-bit
    // integer because a var has no unsigned type.
    const auto fp = [] (const juce::var& e) {
        corvantix::fingerprint::Fingerprint f;
        for (int i = 0; i < e["hashes"].size(); ++i)
            f.hashes.push_back ({ (std::uint32_t) (juce::int64) e["hashes"][i], (float) (double) e["offsets"][i] });
        f.durationSeconds = e["durationSeconds"];
        return f;
    };
    const auto a = fp (byId["full"]), b = fp (byId["cut"]);
    ASSERT_GT (a.hashes.size(), 200u);
    EXPECT_NEAR (a.durationSeconds, 40.0, 1e-6);
    const auto self = corvantix::fingerprint::matchFingerprints (a, a, 0.05, 20, 0.1);
    // Matching the tune with itself first shows that hashes and times survived the trip through
    // the event.
    EXPECT_TRUE (self.matched);
    EXPECT_EQ (self.offsetSeconds, 0.0);
    // The minimum score is lower than for the self-match, since the copy lacks a quarter of the
    // tune.
    const auto trimmed = corvantix::fingerprint::matchFingerprints (a, b, 0.05, 20, 0.05);
    EXPECT_TRUE (trimmed.matched) << trimmed.votes << " votes, score " << trimmed.score;
    EXPECT_NEAR (trimmed.offsetSeconds, 10.0, 0.1);

    EXPECT_TRUE ((bool) byId["inside"]["ok"]);
    EXPECT_FALSE (inside.exists());
    // The outside file is fingerprinted as asked and the answer is ok, but the file itself has to
    // stay.
    EXPECT_TRUE ((bool) byId["outside"]["ok"]);
    EXPECT_TRUE (outside.existsAsFile());
    // This folder is not under the fixture's own, so TearDown would not remove it.
    outside.getParentDirectory().deleteRecursively();
    EXPECT_EQ (byId["gone"]["error"].toString(), "file_not_found");
}

namespace
{
/** A click train: a short decaying 2 kHz burst at each time, in a mono file of the given length. */
Stem clicks (const std::vector<double>& times, double seconds, const char* type)
{
    Stem s;
    s.type = type;
    s.channels.assign (1, std::vector<float> ((size_t) (seconds * kRate), 0.0f));
    for (const double t : times)
    {
        // Rounds each time to the nearest sample, an error of about 11 microseconds at most, far
        // below the millisecond the tests allow.
        const auto start = (size_t) std::llround (t * kRate);
        // 220 samples are 5 ms, by which time the burst has died away to under half a percent.
        // Samples are set and not added, so clicks must lie further apart than that.
        for (size_t i = 0; i < 220 && start + i < s.channels[0].size(); ++i)
            s.channels[0][start + i] = (float) (0.8 * std::exp (-(double) i / 40.0) * std::sin (2 * M_PI * 2000.0 * (double) i / kRate));
    }
    return s;
}
} // namespace

TEST_F (AnalysisEndToEnd, GridPhaseAndHeadPulseFindClickTrainsWithinAMillisecond)
{
    // Clicks every 0.5 s from 1.02 s: the attacks lie 20 ms after a grid starting at 1.0 s.
    std::vector<double> audioBeats, grid;
    for (int k = 0; k < 80; ++k)
    {
        audioBeats.push_back (1.02 + 0.5 * k);
        grid.push_back (1.0 + 0.5 * k);
    }
    const auto click = clicks (audioBeats, 42.0, "CLICK");
    const auto drums = clicks ({ 3.3, 7.7 }, 42.0, "DRUMS");  // not read: the click is the better source
    // The better source stands beside a drum track with stray hits, so the answer also shows which
    // one was chosen.
    auto tracks = trackList ("grid", { click, drums });
    juce::Array<juce::var> golpes;
    for (const double g : grid) golpes.add (g);
    send (message ("MEASURE_GRID_PHASE", { { "id", "g1" }, { "songId", "grid" }, { "tracks", tracks }, { "golpes", golpes }, { "ventanaSeg", 40.0 } }));

    // A head of clicks every 0.52 s ending at 8.0 s, the page's guess 0.5 s.
    std::vector<double> head;
    // Counts back from the anchor at 8.0 s so that a click falls exactly on it: 15 clicks, the
    // earliest at 0.72 s. They are then put in ascending order.
    for (double t = 8.0; t > 0.3; t -= 0.52) head.push_back (t);
    std::reverse (head.begin(), head.end());
    auto headTracks = trackList ("head", { clicks (head, 10.0, "DRUMS"), clicks (head, 10.0, "PERC") });
    // The guess of 0.5 s is 4 % short. Over the 14 gaps that adds up to 0.28 s, more than half a
    // beat, so the pulse has to be corrected and not just confirmed.
    send (message ("MEASURE_HEAD_PULSE", { { "id", "p1" }, { "songId", "head" }, { "tracks", headTracks }, { "anclaSeg", 8.0 },
                                           { "pulsoAproximadoSeg", 0.5 } }));
    // Invalid: no answer; only cues: failed. A newer grid request replaces a queued one, so
    // that one goes once the first has its answer.
    send (message ("MEASURE_GRID_PHASE", { { "id", "bad" }, { "songId", "grid" }, { "tracks", tracks }, { "golpes", juce::Array<juce::var> { 1.0 } } }));
    // The "CUES" track does contain a click, but its type is not a source of pulse, so the job
    // must fail with a reason.
    auto cues = trackList ("cues", { clicks ({ 1.0 }, 12.0, "CUES") });
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("GRID_PHASE_RESULT").empty(); }, 60000));
    send (message ("MEASURE_GRID_PHASE", { { "id", "c1" }, { "songId", "cues" }, { "tracks", cues }, { "golpes", golpes } }));

    ASSERT_TRUE (pumpUntil ([&] { return events ("GRID_PHASE_RESULT").size() >= 2 && events ("HEAD_PULSE_RESULT").size() == 1; }, 60000));
    // Leaves time for an answer to the invalid request to appear, so that its absence below means
    // something.
    pumpFor (300);
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("GRID_PHASE_RESULT")) byId[e["id"].toString()] = e;
    for (const auto& e : events ("HEAD_PULSE_RESULT")) byId[e["id"].toString()] = e;
    EXPECT_EQ (byId.count ("bad"), 0u);

    const auto g = byId["g1"];
    EXPECT_EQ (g["status"].toString(), "ok");
    // Clicks at 1.02 s against a grid from 1.0 s: a positive shift means the audio comes after the
    // grid.
    EXPECT_NEAR ((double) g["desfase"], 0.020, 0.001);
    EXPECT_TRUE ((bool) g["confiable"]);
    EXPECT_EQ (g["fuente"].toString(), "CLICK");
    EXPECT_EQ ((int) g["pistasUsadas"], 1);

    const auto p = byId["p1"];
    EXPECT_EQ (p["status"].toString(), "ok");
    EXPECT_NEAR ((double) p["pulsoSeg"], 0.52, 0.001);
    EXPECT_TRUE ((bool) p["confiable"]);
    EXPECT_EQ (p["fuente"].toString(), "DRUMS");
    // Both tracks carry the same clicks and both are used, though the source named is "DRUMS"
    // alone.
    EXPECT_EQ ((int) p["pistasUsadas"], 2);

    EXPECT_EQ (byId["c1"]["status"].toString(), "failed");
    EXPECT_EQ (byId["c1"]["reason"].toString(), "ninguna pista lleva pulso");
}

TEST_F (AnalysisEndToEnd, QueuedGridMeasurementsAreSupersededOrCancelled)
{
    // Clicks over 150 s in a 170 s file make the measurement long enough for the following
    // messages to arrive while it runs.
    std::vector<double> beats;
    for (int k = 0; k < 300; ++k) beats.push_back (0.5 * k);
    auto tracks = trackList ("long", { clicks (beats, 170.0, "CLICK") });
    juce::Array<juce::var> golpes;
    for (const double b : beats) golpes.add (b);
    const auto grid = [&] (const char* id) {
        return message ("MEASURE_GRID_PHASE", { { "id", id }, { "songId", "long" }, { "tracks", tracks }, { "golpes", golpes }, { "ventanaSeg", 170.0 } });
    };
    send (grid ("running"));
    // The first measurement must be running, not waiting, when the others arrive.
    ASSERT_TRUE (pumpUntil ([&] { return main->getWaveformAnalysis().getGridPhaseThread().waitingJobs() == 0; }, 10000));
    send (grid ("first"));
    // Replaces the waiting "first", which is answered as superseded. A head-pulse request does not
    // replace a grid request, so "second" and "pulse" both wait until the cancel.
    send (grid ("second"));
    send (message ("MEASURE_HEAD_PULSE", { { "id", "pulse" }, { "songId", "long" }, { "tracks", tracks }, { "anclaSeg", 20.0 }, { "pulsoAproximadoSeg", 0.5 } }));
    send (message ("CANCEL_GRID_PHASE"));
    // Four requests, four answers: one that is replaced or cancelled is still answered, so the
    // page is not left waiting.
    ASSERT_TRUE (pumpUntil ([&] { return events ("GRID_PHASE_RESULT").size() == 3 && events ("HEAD_PULSE_RESULT").size() == 1; }, 60000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("GRID_PHASE_RESULT")) byId[e["id"].toString()] = e;
    for (const auto& e : events ("HEAD_PULSE_RESULT")) byId[e["id"].toString()] = e;
    EXPECT_EQ (byId["first"]["reason"].toString(), "superseded");
    EXPECT_EQ (byId["second"]["reason"].toString(), "cancelled");
    EXPECT_EQ (byId["pulse"]["reason"].toString(), "cancelled");
    // The running one either finished before the cancel or answers "aborted" without a reason.
    const auto running = byId["running"]["status"].toString();
    EXPECT_TRUE (running == "ok" || (running == "aborted" && ! byId["running"].hasProperty ("reason"))) << running;
}

TEST_F (AnalysisEndToEnd, PrecacheAnswersEachSongAndCancelDropsTheQueue)
{
    const juce::int64 frames = (juce::int64) (2 * kRate);
    const std::vector<Stem> song { tone (220, 0.5f, 2, frames, 0.0f), tone (80, 0.3f, 1, frames, -3.0f), tone (900, 0.9f, 2, frames, 0.0f, "CLICK") };
    auto tracks = trackList ("pre", song);
    // The third stem is a click and must be left out, as in a loaded song. The pad of 0.1 s is
    // 4410 frames.
    send (message ("PRECACHE_WAVEFORM", { { "id", "w1" }, { "songId", "pre" }, { "numBars", 150 }, { "leadPadSec", 0.1 }, { "tracks", tracks } }));
    // A track on the network counts as failed: the waveform is not complete.
    auto withRemote = tracks.clone();
    auto* remote = new juce::DynamicObject();
    remote->setProperty ("url", "http://127.0.0.1:9/a.wav");
    remote->setProperty ("instrumentType", "KEYS");
    withRemote.append (juce::var (remote));
    send (message ("PRECACHE_WAVEFORM", { { "id", "w2" }, { "songId", "pre" }, { "numBars", 150 }, { "tracks", withRemote } }));
    // 20001 bars are refused without an answer, which is why two results are awaited for the three
    // requests.
    send (message ("PRECACHE_WAVEFORM", { { "id", "bad" }, { "songId", "pre" }, { "numBars", 20001 }, { "tracks", tracks } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("WAVEFORM_PRECACHE_RESULT").size() == 2; }, 30000));
    const auto results = events ("WAVEFORM_PRECACHE_RESULT");
    // These two answers are expected in the order the requests were sent.
    EXPECT_EQ (results[0]["id"].toString(), "w1");
    EXPECT_EQ (results[0]["status"].toString(), "ok");
    expectMatches (results[0], referencePeaks ({ song[0], song[1] }, (juce::int64) (0.1 * kRate + 0.5), 150));
    EXPECT_EQ (results[1]["status"].toString(), "failed");
    // A failed waveform carries no partial peaks that the page could mistake for the whole song.
    EXPECT_FALSE (results[1].hasProperty ("peaks"));

    // Ten long songs queued, then a cancel: the running one is aborted, the rest never answered.
    main->getWebBrowser().clearEmittedEvents();
    // At 120 s the first job takes long enough for the cancel to reach the queue behind it.
    auto longTracks = trackList ("prelong", { tone (220, 0.5f, 2, (juce::int64) (120 * kRate), 0.0f) });
    for (int i = 0; i < 10; ++i)
        send (message ("PRECACHE_WAVEFORM", { { "id", "l" + juce::String (i) }, { "songId", "prelong" }, { "numBars", 800 }, { "tracks", longTracks } }));
    send (message ("CANCEL_WAVEFORM_PRECACHE"));
    pumpFor (1500);
    const auto after = events ("WAVEFORM_PRECACHE_RESULT");
    // At most the job already under way may answer: as aborted, or as "l0" if it finished before
    // the cancel came.
    EXPECT_LE (after.size(), 1u);
    for (const auto& e : after)
        EXPECT_TRUE (e["status"].toString() == "aborted" || e["id"].toString() == "l0");
    // A cancel empties the queue but must not close it; a request sent afterwards is worked off as
    // usual.
    send (message ("PRECACHE_WAVEFORM", { { "id", "again" }, { "songId", "pre" }, { "numBars", 150 }, { "tracks", tracks } }));
    // Looks at the last event, since an answer from the cancelled batch may stand before it.
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("WAVEFORM_PRECACHE_RESULT").empty() && events ("WAVEFORM_PRECACHE_RESULT").back()["id"] == "again"; }, 30000));
    EXPECT_EQ (events ("WAVEFORM_PRECACHE_RESULT").back()["status"].toString(), "ok");
}

namespace
{
juce::String run (const juce::StringArray& args)
{
    // Returns the text alone and drops the exit code. Where the code matters the tests call
    // runTool themselves.
    return runTool (args).output.trim();
}
} // namespace

TEST_F (AnalysisEndToEnd, PaddingRewritesInsideTheLibraryOnlyAndFlacChecksTheResult)
{
    if (! haveTool ("sox") || ! haveTool ("flac") || ! haveTool ("metaflac"))
        GTEST_SKIP() << "sox and flac are needed";
    const auto short10 = dir.getChildFile ("short.flac");
    // 440990 samples, ten short of the target of 441000.
    ASSERT_TRUE (sox ("-r 44100 -c 2 -n -b 16 \"" + short10.getFullPathName() + "\" synth 440990s sine 300 gain -6"));
    const auto exact = dir.getChildFile ("exact.wav");
    ASSERT_TRUE (sox ("-r 44100 -c 1 -n -b 16 \"" + exact.getFullPathName() + "\" synth 1000s sine 300"));
    juce::MemoryBlock before;
    // The bytes are kept to show later that a file needing no padding, or one that may not be
    // written, is unchanged to the last byte.
    ASSERT_TRUE (exact.loadFileAsData (before));
    const auto bytesOf = [] (const juce::File& f) { juce::MemoryBlock m; f.loadFileAsData (m); return m; };
    const auto outside = outsideFile ("pad-outside.wav");
    ASSERT_TRUE (outside.getParentDirectory().isDirectory());
    ASSERT_TRUE (exact.copyFileTo (outside));

    // The fraction in the target is cut off, not rounded up: 441000.9 means 441000 samples.
    send (message ("PAD_AUDIO_FILE", { { "id", "p1" }, { "pathB64", b64 (short10.getFullPathName()) }, { "targetSamples", 441000.9 } }));
    // This file already has the length asked for, so the job succeeds but reports no change and
    // leaves the file alone.
    send (message ("PAD_AUDIO_FILE", { { "id", "p2" }, { "path", exact.getFullPathName() }, { "targetSamples", 1000 } }));
    send (message ("PAD_AUDIO_FILE", { { "id", "p3" }, { "path", outside.getFullPathName() }, { "targetSamples", 5000 } }));
    // Without a target the request is refused as invalid. The path is the one that worked for
    // "p2", so the error can only concern the target.
    send (message ("PAD_AUDIO_FILE", { { "id", "p4" }, { "path", exact.getFullPathName() } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("PAD_AUDIO_FILE_RESULT").size() == 4; }, 30000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("PAD_AUDIO_FILE_RESULT")) byId[e["id"].toString()] = e;

    const auto p1 = byId["p1"];
    EXPECT_TRUE ((bool) p1["changed"]);
    EXPECT_EQ ((juce::int64) p1["samples"], 441000);
    EXPECT_DOUBLE_EQ ((double) p1["duration"], 10.0);
    EXPECT_EQ ((int) p1["bitDepth"], 16);
    // The header's count comes from one tool; the test decode below then reads every frame and
    // checks the audio against the stored checksum.
    EXPECT_EQ (run ({ "metaflac", "--show-total-samples", short10.getFullPathName() }), "441000");
    EXPECT_EQ (runTool ({ "flac", "-t", "-s", short10.getFullPathName() }).exitCode, 0);
    // sha256sum prints the hash, a space and the file name, so the text up to the first space is
    // compared. The reported hash must be that of the finished file.
    EXPECT_EQ (run ({ "sha256sum", short10.getFullPathName() }).upToFirstOccurrenceOf (" ", false, false), p1["contentHash"].toString());
    EXPECT_EQ ((juce::int64) p1["sizeBytes"], short10.getSize());
    // The working copy beside the file must be gone once the result is in place.
    EXPECT_FALSE (dir.getChildFile ("short.flac.rellenando.tmp").exists());

    EXPECT_TRUE ((bool) byId["p2"]["ok"]);
    EXPECT_FALSE ((bool) byId["p2"]["changed"]);
    EXPECT_TRUE (bytesOf (exact) == before);
    EXPECT_EQ (byId["p3"]["error"].toString(), "ruta_no_permitida");
    EXPECT_TRUE (bytesOf (outside) == before);
    outside.getParentDirectory().deleteRecursively();
    EXPECT_EQ (byId["p4"]["error"].toString(), "objetivo_invalido");
}

TEST_F (AnalysisEndToEnd, TempoMixResamplesStemsAndWritesOnlyInsideTheLibrary)
{
    if (! haveTool ("sox") || ! haveTool ("soxi"))
        GTEST_SKIP() << "sox is needed";
    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b48.flac");
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 16 \"" + a.getFullPathName() + "\" synth 4 sine 500 gain -1"));
    ASSERT_TRUE (sox ("-n -r 48000 -c 1 -b 16 \"" + b.getFullPathName() + "\" synth 4 sine 500 gain -1"));
    const auto out = dir.getChildFile ("bpm mix.wav");
    const auto outside = outsideFile ("bpm-outside.wav");
    ASSERT_TRUE (outside.getParentDirectory().isDirectory());
    const juce::Array<juce::var> paths { a.getFullPathName(), "", "file://" + b.getFullPathName() };
    // The gain of 0 belongs to the empty path. If gains moved up when that path is skipped, the
    // second stem would be silent and the mix would peak near 0.89 instead of the 0.95 expected
    // below.
    send (message ("MIX_STEMS_FOR_BPM", { { "id", "m1" }, { "outPath", out.getFullPathName() }, { "paths", paths },
                                         { "gains", juce::Array<juce::var> { 1.0, 0.0, 1.0 } } }));
    // The same stems aimed at a file outside the library: the request must fail without creating
    // it.
    send (message ("MIX_STEMS_FOR_BPM", { { "id", "m2" }, { "outPath", outside.getFullPathName() }, { "paths", paths } }));
    send (message ("MIX_STEMS_FOR_BPM", { { "id", "m3" }, { "outPath", out.getFullPathName() }, { "paths", juce::Array<juce::var>() } }));
    // Into a folder of the library that is not there yet: the folder is made.
    const auto later = dir.getChildFile ("not yet").getChildFile ("bpm.wav");
    send (message ("MIX_STEMS_FOR_BPM", { { "id", "m4" }, { "outPath", later.getFullPathName() }, { "paths", paths } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("MIX_FOR_BPM_COMPLETE").size() == 4; }, 30000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("MIX_FOR_BPM_COMPLETE")) byId[e["id"].toString()] = e;

    ASSERT_TRUE ((bool) byId["m1"]["ok"]) << byId["m1"]["error"].toString();
    // Both files last 4 s, one with 176400 frames and one with 192000. Without conversion the
    // second would run on to about 4.35 s.
    EXPECT_NEAR ((double) byId["m1"]["durationSeconds"], 4.0, 1e-3);
    EXPECT_EQ (run ({ "soxi", "-c", out.getFullPathName() }), "1");
    EXPECT_EQ (run ({ "soxi", "-b", out.getFullPathName() }), "16");
    EXPECT_EQ (run ({ "soxi", "-r", out.getFullPathName() }), "44100");
    // Both stems carry the same 500 Hz tone: resampled, they add in phase and the sum (over
    // full scale) is brought to 0.95; added sample by sample they would beat against each other.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> mix (1, (int) reader->lengthInSamples);
    reader->read (&mix, 0, mix.getNumSamples(), 0, true, false);
    EXPECT_NEAR (mix.getMagnitude (0, 0, mix.getNumSamples()), 0.95f, 0.01f);
    // Each window is 0.2 s, 100 whole cycles of the tone, one near the start and one near 3 s. A
    // steady sum gives both the same RMS.
    const float early = mix.getRMSLevel (0, 4410, 8820), late = mix.getRMSLevel (0, 130000, 8820);
    EXPECT_NEAR (early, late, 0.02f);

    EXPECT_FALSE ((bool) byId["m2"]["ok"]);
    // Checked on disk too, since a failure reported after the file was created would still leave
    // something behind.
    EXPECT_FALSE (outside.exists());
    outside.getParentDirectory().deleteRecursively();
    // An empty list of stems is an error here, unlike in the loudness request, because there would
    // be no mix to write.
    EXPECT_EQ (byId["m3"]["error"].toString(), "sin stems decodificados");
    EXPECT_TRUE ((bool) byId["m4"]["ok"]) << byId["m4"]["error"].toString();
    EXPECT_TRUE (later.existsAsFile());
}

TEST_F (AnalysisEndToEnd, TheTempoMixNeverReplacesOtherProgramsFilesInTheTemporaryFolder)
{
    if (! haveTool ("sox"))
        GTEST_SKIP() << "sox is needed";
    // Redirects the temporary folder for this test, so that the files placed below do not touch
    // the real one.
    const ScopedTemporaryFolder temporary ("mix-temporary");
    const auto a = dir.getChildFile ("a.wav");
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 \"" + a.getFullPathName() + "\" synth 1 sine 500 gain -3"));
    const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // If JUCE still named the real folder, the test would write there, so it stops at this point.
    ASSERT_EQ (tmp, temporary.folder);
    // A credential cache, a file in another program's own folder and a dot-file.
    const juce::File others[] = { tmp.getChildFile ("krb5cc_1000"), tmp.getChildFile ("other-program/state.db"), tmp.getChildFile (".lock-session") };
    for (const auto& f : others)
    {
        ASSERT_TRUE (f.getParentDirectory().createDirectory().wasOk());
        // A known text in each file makes a change visible as well as a deletion.
        ASSERT_TRUE (f.replaceWithText ("theirs"));
    }
    int n = 0;
    for (const auto& f : others)
    {
        // The ids t1 to t3 follow the order of the files, so a failure message tells which target
        // it was about.
        const auto id = "t" + juce::String (++n);
        send (message ("MIX_STEMS_FOR_BPM", { { "id", id }, { "outPath", f.getFullPathName() }, { "paths", juce::Array<juce::var> { a.getFullPathName() } } }));
    }
    // The program's own temporary folder, under the storage root, stays open to it.
    const auto own = corvantix::storage::getRoot().getChildFile ("tmp").getChildFile ("bpm-" + juce::String ((int) ::getpid()) + ".wav");
    // The accepted case, sent with the same stem: it shows that the three refusals come from the
    // target and not from the input.
    send (message ("MIX_STEMS_FOR_BPM", { { "id", "own" }, { "outPath", "file://" + own.getFullPathName() }, { "paths", juce::Array<juce::var> { a.getFullPathName() } } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("MIX_FOR_BPM_COMPLETE").size() == 4; }, 30000));
    for (const auto& e : events ("MIX_FOR_BPM_COMPLETE"))
    {
        if (e["id"].toString() == "own")
        {
            EXPECT_TRUE ((bool) e["ok"]) << e["error"].toString();
            continue;
        }
        EXPECT_FALSE ((bool) e["ok"]) << e["id"].toString();
        EXPECT_EQ (e["error"].toString(), "no se pudo crear el archivo de salida") << e["id"].toString();
    }
    // An output opened and then abandoned would already have emptied the file, so the content is
    // compared.
    for (const auto& f : others)
        EXPECT_EQ (f.loadFileAsString(), "theirs") << f.getFullPathName();
    // Nothing of the job's is left beside them.
    EXPECT_EQ (tmp.findChildFiles (juce::File::findFiles, true, "*").size(), 3);
    EXPECT_TRUE (own.existsAsFile());
    // This file lies outside the fixture's folder, so the test removes it itself.
    own.deleteFile();
}

TEST_F (AnalysisEndToEnd, SubtractionKeepsEachGainWithItsStemAndStoresTheRestUnderTheRoot)
{
    if (! haveTool ("sox") || ! haveTool ("flac"))
        GTEST_SKIP() << "sox and flac are needed";
    const auto a = dir.getChildFile ("a.wav"), c = dir.getChildFile ("c.wav"), original = dir.getChildFile ("original.wav");
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 32 -e floating-point \"" + a.getFullPathName() + "\" synth 5 pinknoise gain -10"));
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 32 -e floating-point \"" + c.getFullPathName() + "\" synth 5 sine 220 gain -6"));
    // The original is exactly 0.2 of the first stem plus 0.4 of the second, so the right
    // subtraction leaves next to nothing.
    ASSERT_TRUE (sox ("-m -v 0.2 \"" + a.getFullPathName() + "\" -v 0.4 \"" + c.getFullPathName() + "\" -b 32 -e floating-point \""
                      + original.getFullPathName() + "\""));
    const juce::Array<juce::var> stems { a.getFullPathName(), "", c.getFullPathName() };
    // The empty middle entry has a gain of its own, 0.3, which must be dropped along with it. The
    // ".." in the subfolder is left out and not followed: the file lands in "analysis-e2e/out", as
    // checked below.
    send (message ("SUBTRACT_STEMS", { { "id", "s1" }, { "originalPathB64", b64 (original.getFullPathName()) }, { "stemPaths", stems },
                                      { "stemGains", juce::Array<juce::var> { 0.2, 0.3, 0.4 } }, { "trackId", "t1" },
                                      { "subfolder", "Songs/analysis-e2e/../out" }, { "filename", "Take 3.wav" }, { "computeRms", true } }));
    // One empty path is no stem at all, so the request fails instead of storing a plain copy of
    // the original.
    send (message ("SUBTRACT_STEMS", { { "id", "s2" }, { "originalPath", original.getFullPathName() }, { "stemPaths", juce::Array<juce::var> { "" } } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("SUBTRACT_COMPLETE").size() == 2; }, 30000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("SUBTRACT_COMPLETE")) byId[e["id"].toString()] = e;

    const auto s1 = byId["s1"];
    ASSERT_TRUE ((bool) s1["ok"]) << s1["error"].toString();
    // c.wav takes its own 0.4: the rest is silence (a shifted gain would leave 0.1 of c).
    EXPECT_LT ((double) s1["rmsDbFs"], -90.0);
    const juce::File written (s1["path"].toString());
    // The file name loses its extension, takes the track id and is stored as FLAC whatever the
    // name asked for.
    EXPECT_EQ (written, corvantix::storage::getRoot().getChildFile ("Songs/analysis-e2e/out/Take 3_t1.flac"));
    EXPECT_EQ (s1["url"].toString(), "file://" + written.getFullPathName());
    EXPECT_EQ ((int) s1["sampleRate"], 44100);
    EXPECT_EQ ((int) s1["channels"], 2);
    // The sources are 32-bit float, but the stored rest has 16 bits.
    EXPECT_EQ ((int) s1["bitDepth"], 16);
    EXPECT_NEAR ((double) s1["durationSeconds"], 5.0, 1e-6);
    // The hash sent to the page is compared with one taken from the stored file, and the full
    // decode below shows that the file is complete.
    EXPECT_EQ (run ({ "sha256sum", written.getFullPathName() }).upToFirstOccurrenceOf (" ", false, false), s1["contentHash"].toString());
    EXPECT_EQ (runTool ({ "flac", "-t", "-s", written.getFullPathName() }).exitCode, 0);

    EXPECT_FALSE ((bool) byId["s2"]["ok"]);
    EXPECT_EQ (byId["s2"]["error"].toString(), "sin stems para restar");
}

TEST_F (AnalysisEndToEnd, DetectorGroupsAreOggOpusFilesInTheSongsWorkFolderUntilReleased)
{
    if (! haveTool ("sox") || ! haveTool ("opusinfo") || ! haveTool ("opusdec"))
        GTEST_SKIP() << "sox and opus-tools are needed";
    // The files differ in length, rate and channel count, so each group's duration tells which of
    // them went into it.
    const auto file = [&] (const char* name) { return dir.getChildFile (name); };
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 16 \"" + file ("drums.wav").getFullPathName() + "\" synth 10 pinknoise gain -12"));
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 \"" + file ("perc.flac").getFullPathName() + "\" synth 6 whitenoise gain -20"));
    ASSERT_TRUE (sox ("-n -r 48000 -c 1 -b 16 \"" + file ("voice.wav").getFullPathName() + "\" synth 8 sine 300 gain -6"));
    ASSERT_TRUE (sox ("-n -r 44100 -c 2 -b 16 \"" + file ("keys.wav").getFullPathName() + "\" synth 4 sine 500 gain -6"));
    // The path goes out either encoded or as a file address, so that both forms are covered in one
    // request.
    auto pista = [] (const juce::String& path, const char* type, bool twin) {
        auto* o = new juce::DynamicObject();
        if (twin) o->setProperty ("rutaB64", b64 (path));
        else o->setProperty ("ruta", "file://" + path);
        o->setProperty ("tipo", type);
        return juce::var (o);
    };
    // Drums and percussion share one group. The type is matched with its case, so lower-case
    // "drums" does not join them and ends up in the harmony group.
    const juce::Array<juce::var> pistas { pista (file ("drums.wav").getFullPathName(), "DRUMS", true), pista (file ("perc.flac").getFullPathName(), "PERC", false),
                                          pista (file ("voice.wav").getFullPathName(), "VOCALS", false), pista (file ("keys.wav").getFullPathName(), "drums", true) };
    send (message ("ARMAR_GRUPOS_DEL_DETECTOR", { { "id", "Song 7" }, { "pistas", pistas } }));
    // Nothing of this id is left once it is reduced to a folder name, so there is no folder to
    // work in and the request must fail.
    send (message ("ARMAR_GRUPOS_DEL_DETECTOR", { { "id", "--" }, { "pistas", pistas } }));
    send (message ("ARMAR_GRUPOS_DEL_DETECTOR", { { "id", "gone" }, { "pistas", juce::Array<juce::var> { pista (file ("nope.wav").getFullPathName(), "BASS", false) } } }));
    ASSERT_TRUE (pumpUntil ([&] { return events ("GRUPOS_DEL_DETECTOR_ARMADOS").size() == 3; }, 60000));
    std::map<juce::String, juce::var> byId;
    for (const auto& e : events ("GRUPOS_DEL_DETECTOR_ARMADOS")) byId[e["id"].toString()] = e;

    const auto built = byId["Song 7"];
    ASSERT_TRUE ((bool) built["ok"]) << built["error"].toString();
    // The id "Song 7" becomes "song7" here: lower case, with the space dropped.
    const auto folder = corvantix::storage::getRoot().getChildFile ("tmp/detectar-por-la-musica-song7");
    const auto* groups = built["grupos"].getArray();
    ASSERT_NE (groups, nullptr);
    ASSERT_EQ (groups->size(), 3);
    const char* names[] = { "bateria", "armonia", "voz" };
    // A group is as long as its longest member: drums of 10 s and percussion of 6 s give 10 s.
    const double seconds[] = { 10.0, 4.0, 8.0 };
    for (int i = 0; i < 3; ++i)
    {
        const auto g = (*groups)[i];
        EXPECT_EQ (g["grupo"].toString(), names[i]);
        const juce::File f (g["ruta"].toString());
        EXPECT_EQ (f, folder.getChildFile (juce::String (names[i]) + ".opus"));
        EXPECT_EQ ((juce::int64) g["bytes"], f.getSize());
        EXPECT_NEAR ((double) g["segundos"], seconds[i], 1e-3);
        const auto info = runTool ({ "opusinfo", f.getFullPathName() });
        const auto text = info.output;
        EXPECT_EQ (info.exitCode, 0) << text;
        EXPECT_TRUE (text.contains ("Channels: 1")) << text;
        // opusdec writes the decoded length at 48 kHz: the mix's own length.
        const auto wav = dir.getChildFile (juce::String (names[i]) + "-decoded.wav");
        EXPECT_EQ (std::system (("opusdec --quiet \"" + f.getFullPathName() + "\" \"" + wav.getFullPathName() + "\"").toRawUTF8()), 0);
        // Opus decodes at 48 kHz, so 10 s must be exactly 480000 samples. Encoder delay or padding
        // left in would show as extra ones.
        EXPECT_EQ (run ({ "soxi", "-s", wav.getFullPathName() }).getLargeIntValue(), (juce::int64) std::llround (seconds[i] * 48000.0));
    }
    EXPECT_FALSE ((bool) byId["--"]["ok"]);
    EXPECT_EQ (byId["--"]["error"].toString(), "sin carpeta");
    // The text holds an accented letter written as UTF-8 bytes, so it needs fromUTF8; JUCE takes a
    // plain char literal as ASCII.
    EXPECT_EQ (byId["gone"]["error"].toString(), juce::String::fromUTF8 ("no est\xc3\xa1 la pista nope.wav"));
    // A failed request still carries the list of groups, empty, so the page can read it in both
    // cases.
    EXPECT_EQ (byId["gone"]["grupos"].size(), 0);

    // The release uses another spelling of the id, which must lead to the same folder. The test
    // watches the folder itself to see when the release is done.
    send (message ("SOLTAR_GRUPOS_DEL_DETECTOR", { { "id", "song7" } }));
    ASSERT_TRUE (pumpUntil ([&] { return ! folder.exists(); }, 10000));
}
