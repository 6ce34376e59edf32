/*
 * Checks that an MP3 stem loaded by SongLoader plays exactly what DecodificadorMp3 produces on its
 * own. The test makes a WAV with sox, encodes it with lame and decodes the whole file once as the
 * reference. It then loads the stem in three storage forms and compares a stretch of the mixer's
 * output with that reference. Both command-line tools must be installed, since a failed command
 * ends the test.
 */
#include "tests/support/TempFolder.h"
#include "SongFixture.h"

#include "engine/loading/SongLoader.h"
#include "media/DecodificadorMp3.h"
#include "engine/output/MixerSources.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mp3stemload
{

using namespace corvantix::loading;

// A library stem stored as MP3 loads in every form and plays the program decoder's samples.
TEST (LoadSong, Mp3StemsPlayTheirGaplessSamples)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto root = uniqueTempFolder ("cx-mp3lib");
    const auto stem = root.getChildFile ("Songs/mp3song/stem0.mp3");
    stem.getParentDirectory().createDirectory();
    const auto wav = root.getChildFile ("src.wav").getFullPathName();
    // The two sines go to separate channels, so swapped or merged channels would show up as
    // mismatches. The && passes on a failure of either tool as a non-zero status.
    const juce::String cmd = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 6 sine 330 sine 550 vol 0.5 && lame --quiet -b 192 '"
                             + wav + "' '" + stem.getFullPathName() + "'";
    ASSERT_EQ (std::system (cmd.toRawUTF8()), 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (stem.loadFileAsData (bytes));
    corvantix::audio::FuenteEnMemoria fuente (bytes.getData(), bytes.getSize());
    corvantix::audio::DecodificadorMp3 d;
    ASSERT_TRUE (d.abrir (fuente));
    // Six seconds are 264600 frames, which is not a whole number of 1152-frame MP3 frames (about
    // 229.7), so the length only fits once the encoder's delay and padding are trimmed.
    ASSERT_EQ (d.largo(), 44100u * 6);
    // Interleaved stereo, two values a frame: frame f, channel c sits at f * 2 + c.
    std::vector<int16_t> ref (d.largo() * 2);
    ASSERT_EQ (d.leer (0, ref.data(), d.largo()), d.largo());

    for (const int form : { 0, 1, 2 }) // decoded, compressed in memory, body on disk
    {
        SCOPED_TRACE (form);
        juce::Array<juce::var> tracks;
        juce::DynamicObject::Ptr t = new juce::DynamicObject();
        t->setProperty ("id", "mp3song_t0");
        t->setProperty ("url", stem.getFullPathName());
        tracks.add (juce::var (t.get()));
        juce::DynamicObject::Ptr m = new juce::DynamicObject();
        m->setProperty ("action", "LOAD_SONG");
        m->setProperty ("songId", "mp3song");
        m->setProperty ("tracks", tracks);
        m->setProperty ("duration", 6.0);

        SongLoader loader;
        std::shared_ptr<TrackLoadResult> result;
        std::vector<juce::var> events;
        loader.eventSink = [&] (const juce::var& e) { events.push_back (e); };
        loader.finalizer = [&] (std::shared_ptr<TrackLoadResult> r) { result = std::move (r); };
        loader.holdDecodedInMemory = form == 0;
        auto req = SolicitudDeCarga::desdeMensaje (juce::var (m.get()));
        req.backingDisk = form == 2;
        loader.loadSession (req);
        ASSERT_TRUE (fixture::pumpUntil ([&] { return result != nullptr; }));
        ASSERT_EQ (result->loadedTracks.size(), 1u);
        for (const auto& e : events)
            EXPECT_NE (e["action"].toString(), "TRACK_LOAD_ERROR") << juce::JSON::toString (e);

        PositionableMixerSource mixer;
        auto track = std::move (result->loadedTracks[0].stream);
        mixer.addInputSource (track->tap.get());
        mixer.prepareToPlay (512, 44100.0);
        loader.getEsperaPermitida().hiloQueEspera.store (juce::Thread::getCurrentThreadId());
        // Starts one second in, at about 38.3 MP3 frames, so the seek lands inside a frame and not
        // on its edge.
        mixer.setNextReadPosition (44100);
        juce::AudioBuffer<float> buf (2, 512);
        long mismatch = -1;
        // 173 blocks run, up to reference frame 132675, well inside the 264600 decoded. The first
        // mismatch ends the search and its offset from the seek point is what gets reported.
        for (int at = 0; at < 44100 * 2 && mismatch < 0; at += 512)
        {
            buf.clear();
            juce::AudioSourceChannelInfo info (&buf, 0, 512);
            mixer.getNextAudioBlock (info);
            for (int i = 0; i < 512 && mismatch < 0; ++i)
                for (int c = 0; c < 2; ++c)
                    if (buf.getSample (c, i) != float (ref[size_t (44100 + at + i) * 2 + size_t (c)]) / 32768.0f)
                        mismatch = at + i;
        }
        EXPECT_EQ (mismatch, -1);
        // track is declared after mixer and so is destroyed before it; the tap has to leave the
        // mixer first.
        mixer.removeInputSource (track->tap.get());
    }
    root.deleteRecursively();
}

} // namespace mp3stemload
