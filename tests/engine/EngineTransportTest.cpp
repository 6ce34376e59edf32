// The engine's transport on the stepped virtual device: the count hands over to the music on its
// exact sample, the click starts there with it and follows pauses, resumes and seeks.
#include "EngineTestSupport.h"
#include "engine/song/Song.h"

#include "output/TestSources.h"
#include "tests/support/MusicFadeIn.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

#include <gtest/gtest.h>

namespace
{
juce::AudioBuffer<float> impulse (float v)
{
    juce::AudioBuffer<float> b (1, 1);
    b.setSample (0, 0, v);
    return b;
}

struct TransportRig
{
    EventLog log;   // outlives the engine: its threads may still report while it stops
    AudioEngine engine { engineParts() };
    // sample i of the song is 1e-6 x (i + 1), so the music's index can be read back
    FunctionSource song { [] (juce::int64 i) { return 1.0e-6f * (float) (i + 1); } };
    corvantix::platform::VirtualAudioDevice* device = nullptr;
    int block = 0;

    TransportRig()
    {
        log.attach (engine);
        startEngine (engine);
        pumpUntil ([&] { return engine.getTickCount() > 0; });
        device = corvantix::platform::VirtualAudioDevice::getOpened();
        block = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
        engine.setSessionSampleRate (48000);
        engine.getGroupBus ("drums")->mixer.addInputSource (&song);
        // the music on the left channel only, the click and the count on the right only
        engine.getRouter().setBusRouting ("drums", 0, false);
        engine.getRouter().setBusRouting ("metronomeTap", 1, false);
        engine.getRouter().setBusRouting ("countIn", 1, false);
        std::map<juce::String, MetronomeAudioSource::SampleData> clicks;
        clicks["clic_high"] = { impulse (1.0f), 48000 };
        clicks["clic_low"] = { impulse (0.5f), 48000 };
        engine.getMetronome().installClickSamples (std::move (clicks));
        std::vector<double> t;
        std::vector<int> b;
        for (int i = 0; i < 200; ++i) { t.push_back (i * 0.5); b.push_back (i + 1); }
        engine.getMetronome().setBeatmap (t, b);
        engine.setSongTiming (120, 120, 4, 4);
        CountVoiceTable voices;
        for (int k = 1; k <= 8; ++k)
            voices[juce::String (k)] = impulse (0.01f * (float) k);
        engine.getCounts().setCountVoices (std::move (voices));
        engine.songLoadedFlag().store (true);
    }

    ~TransportRig() { engine.getGroupBus ("drums")->mixer.removeInputSource (&song); }

    /** Left: the music's index (-1 silent); right: the click and count signal. openedNow: a
        plain start or resume just opened the music with its fade-in, which is divided out. */
    void run (int blocks, std::vector<juce::int64>& music, std::vector<float>& click, bool openedNow = false)
    {
        device->clearCaptured();
        device->step (blocks);
        const auto c = device->getCaptured();
        for (size_t i = 0; i < c[0].size(); ++i)
        {
            const double fade = openedNow ? fadein::gainAt ((int64_t) i, 48000.0) : 1.0;
            music.push_back (c[0][i] == 0.0f ? -1 : (juce::int64) std::llround (c[0][i] / fade * 1.0e6) - 1);
            click.push_back (c[1][i]);
        }
    }
};
} // namespace

TEST (EngineTransport, CountInHandsOverOnTheExactSampleAndTheClickStartsThere)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    rig.engine.getSong().setCountInEnabled (true);
    corvantix::transport::PlayRequest play;
    play.fromStart = true;
    rig.engine.getTransport().play (play);
    EXPECT_EQ (rig.engine.getTransportState(), 1);
    const auto total = rig.engine.getCounts().source().totalSamples.load();
    ASSERT_GT (total, 0);

    std::vector<juce::int64> music;
    std::vector<float> click;
    rig.run ((int) (total / rig.block) + 60, music, click);
    EXPECT_EQ (rig.engine.getTransportState(), 2);
    for (juce::int64 i = 0; i < total; ++i)
        ASSERT_EQ (music[(size_t) i], -1) << "music under the count at " << i;
    // the music's first sample is the song's first, right after the count's last
    for (juce::int64 k = 0; k < 1000; ++k)
        ASSERT_EQ (music[(size_t) (total + k)], k);
    // the click sounds with it: accent on the song's first sample, then every 24000 samples
    EXPECT_FLOAT_EQ (click[(size_t) total], 1.0f);
    for (size_t i = (size_t) total; i < click.size(); ++i)
        if (click[i] != 0.0f)
        {
            ASSERT_EQ (music[i] % 24000, 0) << "click at " << i << " over music sample " << music[i];
        }
    // the count's own beats lie before the hand-off
    int countHits = 0;
    for (juce::int64 i = 0; i < total; ++i)
        countHits += click[(size_t) i] != 0.0f ? 1 : 0;
    EXPECT_GE (countHits, 4);
}

TEST (EngineTransport, PauseResumeAndSeekKeepTheClickOnTheMusic)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    rig.engine.getTransport().play ({});
    EXPECT_EQ (rig.engine.getTransportState(), 2);
    std::vector<juce::int64> music;
    std::vector<float> click;
    rig.run (40, music, click, true);

    rig.engine.getTransport().pause();
    EXPECT_TRUE (rig.log.hasDebugLine ("[PAUSA-SEGUIDORES] fuente="));
    rig.run (5, music, click);
    rig.engine.getTransport().resume();
    EXPECT_TRUE (rig.log.hasDebugLine ("[REANUDAR-SEGUIDORES] "));
    rig.run (60, music, click, true);

    rig.engine.getTransport().setPosition (20.25, true);
    rig.run (60, music, click);

    int clicks = 0;
    for (size_t i = 0; i < click.size(); ++i)
        if (click[i] != 0.0f)
        {
            ++clicks;
            ASSERT_GE (music[i], 0) << "a click without music at " << i;
            ASSERT_EQ (music[i] % 24000, 0) << "click at output " << i << " over music sample " << music[i];
        }
    EXPECT_GE (clicks, 6);
    // after the seek the music runs from 20.25 s (blended in over 50 ms) and the next click is the beat at 20.5 s
    const auto seekAt = std::find (music.begin(), music.end(), (juce::int64) (20.25 * 48000) + 2400);
    ASSERT_NE (seekAt, music.end());
    rig.engine.getTransport().stop();
    EXPECT_EQ (rig.engine.getTransportState(), 0);
}

TEST (EngineTransport, APlainStartAndAResumeOpenTheMusicOverFiveMillisecondsAndAStopPutsTheFadesBack)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    // Prepared at the song's rate, as a load does; the ramp is then 240 frames at 48 kHz.
    rig.engine.getMasterTransport().prepareToPlay (rig.block, 48000);
    auto expectOpening = [&] (juce::int64 firstSongFrame, const char* what)
    {
        rig.device->clearCaptured();
        rig.device->step (4);
        const auto c = rig.device->getCaptured();
        ASSERT_GT (c[0].size(), size_t (300));
        for (size_t j = 0; j < 300; ++j)
        {
            const float full = 1.0e-6f * (float) (firstSongFrame + (juce::int64) j + 1);
            ASSERT_TRUE (fadein::matches (c[0][j], full, (int64_t) j, 48000.0)) << what << " at " << j << ": " << c[0][j] << " vs " << full;
        }
        EXPECT_LT (c[0][0], 1.0e-3f * 1.0e-6f * (float) (firstSongFrame + 1));   // from silence, not a step
    };

    rig.engine.getTransport().play ({});
    expectOpening (0, "play");
    rig.engine.getTransport().pause();
    const auto pausedAt = rig.engine.getMasterTransport().getNextReadPosition();
    rig.engine.getTransport().resume();
    expectOpening (pausedAt, "resume");

    // A fade-out of the engine and of the user left over from the song does not carry past a stop.
    rig.engine.getSong().setMusicFade (true, 0.0f, false);
    rig.engine.getSong().setMusicFade (true, 0.01f, true);
    std::vector<juce::int64> music;
    std::vector<float> click;
    rig.run (4, music, click);
    EXPECT_EQ (music.back(), -1);
    rig.engine.getTransport().stop();
    rig.run (2, music, click);
    rig.engine.getTransport().play ({});
    expectOpening (0, "play after stop");
}

TEST (EngineTransport, ClickLevelsMuteSoloAndBusReachTheClickAndTheCountFollowsThem)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    auto clickPeak = [&] (int blocks)
    {
        std::vector<juce::int64> music;
        std::vector<float> click;
        rig.run (blocks, music, click);
        float peak = 0.0f;
        for (float v : click) peak = std::max (peak, std::abs (v));
        return peak;
    };
    rig.engine.getTransport().play ({});
    EXPECT_FLOAT_EQ (clickPeak (100), 1.0f);   // the accent impulse at full level

    struct Row { const char* what; std::function<void()> change; float peak; float countClick; };
    const Row rows[] = {
        { "-6 dB", [&] { rig.engine.getSong().setClickVolumeDb (-6.0f); }, std::pow (10.0f, -0.3f), std::pow (10.0f, -0.3f) },
        { "muted", [&] { rig.engine.getSong().setMetronomeMute (true, true); }, 0.0f, 0.0f },
        { "muted and soloed", [&] { rig.engine.getSong().setMetronomeSolo (true); }, std::pow (10.0f, -0.3f), std::pow (10.0f, -0.3f) },
        { "bus at -6 dB", [&] { rig.engine.getSong().setMetronomeSolo (false); rig.engine.getSong().setMetronomeMute (false, true); rig.engine.getSong().setClickVolumeDb (0.0f);
                                rig.engine.getSong().setBusGainLinear ("click", 0.5f); }, 0.5f, 1.0f },
    };
    for (const auto& row : rows)
    {
        row.change();
        clickPeak (4);   // the stages ramp over a few milliseconds
        EXPECT_NEAR (clickPeak (100), row.peak, 1.0e-5f) << row.what;
        EXPECT_NEAR (rig.engine.getCounts().source().defaultClickLevel.load(), row.countClick, 1.0e-6f) << row.what;
        EXPECT_NEAR (rig.engine.getCounts().getCountSourceWindow().gananciaDelClic.load(), row.countClick, 1.0e-6f) << row.what;
    }
    EXPECT_TRUE (rig.log.hasDebugLine (juce::String::fromUTF8 ("[COUNT-MIX] gains cuenta \xe2\x86\x92 click=0.000 voz=1.000 | anySolo=N | CLICK: solo=N mute=Y")));

    // A full reset stops and silences the click at once and clears its mute and solo; the next
    // start plays the song at once with the click back at its level from the first beat.
    rig.engine.getSong().setMetronomeMute (true, true);
    rig.engine.getTransport().play ({});
    clickPeak (4);
    rig.engine.fullReset();
    EXPECT_FALSE (rig.engine.getMasterTransport().isPlaying());
    EXPECT_TRUE (rig.log.hasDebugLine (juce::String::fromUTF8 ("fullReset \xe2\x80\x94 all sources silenced")));
    clickPeak (8);   // its 20 ms fade to silence
    EXPECT_EQ (rig.engine.getClickStripGain().getCurrentGain(), 0.0f);
    rig.engine.getTransport().play ({});
    EXPECT_TRUE (rig.engine.getMasterTransport().isPlaying());
    std::vector<juce::int64> music;
    std::vector<float> click;
    rig.run (4, music, click, true);
    EXPECT_FLOAT_EQ (click[0], 0.5f);   // the first beat, unmuted, at the bus level
    EXPECT_EQ (music[0], 0);
}

TEST (EngineTransport, TheCountSoundsAtTheClickAndGuideLevels)
{
    // The count renders clickLevel x clicks + voiceLevel x numbers: four runs show each part.
    auto countOf = [] (float clickDb, bool clickMuted, bool guideMuted)
    {
        TransportRig rig;
        std::vector<float> count;
        if (rig.device == nullptr) return count;
        rig.engine.getSong().setClickVolumeDb (clickDb);
        rig.engine.getSong().setMetronomeMute (clickMuted, true);
        rig.engine.getSong().setCueMute (guideMuted);
        rig.engine.getSong().setCountInEnabled (true);
        corvantix::transport::PlayRequest play;
        play.fromStart = true;
        rig.engine.getTransport().play (play);
        const auto total = rig.engine.getCounts().source().totalSamples.load();
        std::vector<juce::int64> music;
        rig.run ((int) (total / rig.block) + 1, music, count);
        count.resize ((size_t) total);
        return count;
    };
    const auto full = countOf (0.0f, false, false);
    const auto quieter = countOf (-6.0f, false, false);
    const auto numbers = countOf (0.0f, true, false);
    const auto clicks = countOf (0.0f, false, true);
    ASSERT_FALSE (full.empty());
    ASSERT_EQ (quieter.size(), full.size());
    ASSERT_EQ (numbers.size(), full.size());
    ASSERT_EQ (clicks.size(), full.size());
    const float g = std::pow (10.0f, -0.3f);
    float numbersPeak = 0.0f, clicksPeak = 0.0f;
    for (size_t i = 0; i < full.size(); ++i)
    {
        ASSERT_NEAR (full[i], clicks[i] + numbers[i], 1.0e-6f) << i;
        ASSERT_NEAR (quieter[i], g * clicks[i] + numbers[i], 1.0e-6f) << i;
        numbersPeak = std::max (numbersPeak, std::abs (numbers[i]));
        clicksPeak = std::max (clicksPeak, std::abs (clicks[i]));
    }
    EXPECT_FLOAT_EQ (clicksPeak, 1.0f);                       // the accent at full level
    EXPECT_GT (numbersPeak, 0.0f);                            // the numbers still speak with the click muted
    EXPECT_LE (numbersPeak, 0.08f + 1.0e-6f);
}

TEST (EngineTransport, TheReportDuringACountGivesItsPositionLengthAndPeaksAtTheClickBusLevel)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    rig.engine.getSong().setBusGainLinear ("click", 0.5f);
    rig.engine.getSong().setCountInEnabled (true);
    corvantix::transport::PlayRequest play;
    play.fromStart = true;
    rig.engine.getTransport().play (play);
    const auto total = rig.engine.getCounts().source().totalSamples.load();
    ASSERT_GT (total, 20 * rig.block);
    rig.log.clear();
    std::vector<juce::int64> music;
    std::vector<float> count;
    rig.run (20, music, count);
    pumpFor (60);
    double position = -1.0, length = -1.0, clickPeak = 0.0;
    for (const auto& u : rig.log.of ("PLAYBACK_UPDATE"))
    {
        if (! (bool) u["isCountingIn"]) continue;
        position = u["countInSec"];
        length = u["countInTotalSec"];
        clickPeak = std::max (clickPeak, (double) u["metronomePeak"]);
    }
    EXPECT_DOUBLE_EQ (position, 20.0 * rig.block / 48000.0);
    EXPECT_DOUBLE_EQ (length, (double) total / 48000.0);
    EXPECT_NEAR (clickPeak, 0.5, 0.05);   // the accent at 1.0 on a bus at half level (a number may add to it)
}

TEST (EngineTransport, TheClickAndTheMusicStartOnTheHandOffSampleWhateverTheBlockAndTheCountLength)
{
    TransportRig rig;
    ASSERT_NE (rig.device, nullptr);
    rig.engine.getSong().setCountInEnabled (true);
    // At 48 kHz counts of 48000, 61440 (a multiple of every block), 86400, 192000 and 88615
    // samples (of none); at 44.1 kHz 44100, 56448, 79380, 176400 and 81415.
    struct Count { double bpm; int numerator, bars; };
    const Count counts[] = { { 240.0, 4, 1 }, { 187.5, 4, 1 }, { 100.0, 3, 1 }, { 120.0, 4, 2 }, { 130.0, 4, 1 } };
    int onEdge = 0, inside = 0;
    for (const double rate : { 48000.0, 44100.0 })
        for (const int block : { 32, 64, 128, 256, 512, 1024, 2048, 4096 })   // the device's sizes
        {
            auto& dm = rig.engine.getDeviceManager();
            auto setup = dm.getAudioDeviceSetup();
            setup.bufferSize = block;
            setup.sampleRate = rate;
            ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());
            rig.device = corvantix::platform::VirtualAudioDevice::getOpened();
            ASSERT_NE (rig.device, nullptr);
            ASSERT_EQ (rig.device->getCurrentBufferSizeSamples(), block);
            ASSERT_EQ (rig.device->getCurrentSampleRate(), rate);
            rig.engine.setSessionSampleRate (rate);   // the song plays at the device's rate
            std::map<juce::String, MetronomeAudioSource::SampleData> clicks;   // one-sample clicks at this rate too
            clicks["clic_high"] = { impulse (1.0f), rate };
            clicks["clic_low"] = { impulse (0.5f), rate };
            rig.engine.getMetronome().installClickSamples (std::move (clicks));
            pumpFor (20);
            rig.block = block;
            const auto beat = (juce::int64) (0.5 * rate);   // the rig's beat map: 120 bpm
            for (const auto& count : counts)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block << ", count " << count.bars << " bar(s) of "
                                                 << count.numerator << "/4 at " << count.bpm);
                rig.engine.getTransport().stop();
                std::vector<juce::int64> music;
                std::vector<float> click;
                rig.run (2, music, click);
                music.clear();
                click.clear();
                corvantix::transport::PlayRequest play;
                play.fromStart = true;
                play.countInBpm = count.bpm;
                play.countInNumerator = count.numerator;
                play.countInDenominator = 4;
                play.countInBars = count.bars;
                rig.engine.getTransport().play (play);
                ASSERT_EQ (rig.engine.getTransportState(), 1);
                const auto total = rig.engine.getCounts().source().totalSamples.load();
                ASSERT_NEAR ((double) total, count.bars * count.numerator * 60.0 / count.bpm * rate, 1.0);
                ++(total % block == 0 ? onEdge : inside);
                juce::int64 lastCountBeat = -1;
                for (const auto& b : rig.engine.getCounts().source().getBeats())
                    lastCountBeat = std::max (lastCountBeat, b.trigger);

                rig.run ((int) ((total + beat) / block) + 4, music, click);
                ASSERT_GT (music.size(), (size_t) (total + beat + 1));
                // the music: silent through the count, then the song's first sample on the hand-off sample
                EXPECT_EQ (music[(size_t) total - 1], -1);
                EXPECT_EQ (music[(size_t) total], 0);
                EXPECT_EQ (music[(size_t) (total + beat)], beat);
                // the click: nothing between the count's last beat and the hand-off, then the song's
                // first beat (accented) on the hand-off sample and its second a beat later
                juce::int64 first = -1, second = -1;
                for (auto i = lastCountBeat + 1; i < (juce::int64) click.size() && second < 0; ++i)
                    if (click[(size_t) i] != 0.0f)
                        (first < 0 ? first : second) = i;
                EXPECT_EQ (first, total);
                EXPECT_EQ (second, total + beat);
                EXPECT_FLOAT_EQ (click[(size_t) total], 1.0f);
            }
        }
    EXPECT_GT (onEdge, 20);
    EXPECT_GT (inside, 20);
}
