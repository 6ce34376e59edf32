/*
 * Checks the offline stretch on two levels: renderizarEstirado on whole buffers, for length,
 * pitch, silence and onsets, and OfflineStretchProcessor::renderAndPublish, which renders from a
 * reader to a FLAC file in the cache. The source signals are made here, so expected positions
 * follow from the ratio: source frame n comes out at n / ratio. The file tests point the cache
 * root at a temporary folder, a setting shared by the process that the fixture undoes. They
 * compare published files with samples held in memory and look at what remains after a cancel or a
 * full disk.
 */
#include "engine/stretch/OfflineStretchProcessor.h"
#include "tests/support/RunTool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <atomic>
#include <csignal>
#include <cmath>
#include <vector>

using namespace corvantix::audio;
using corvantix::stretch::OfflineStretchProcessor;

namespace
{
constexpr double kRate = 44100;

std::vector<float> tone (int frames, double hz, float level = 0.5f)
{
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t) i] = level * (float) std::sin (2 * M_PI * hz * i / kRate + 0.5);  // no zero at the first frame
    return v;
}

std::vector<float> render (const std::vector<float>& in, double ratio, float semis, const PerfilDeEstiramiento* perfil,
                           EstadisticasDeEstiramiento* stats = nullptr, double rate = kRate)
{
    // 7.0 is outside the range of the test signals, so a frame the render didn't write stands out.
    std::vector<float> out ((size_t) muestrasDeSalidaPara ((int) in.size(), ratio), 7.0f);
    const float* i[1] = { in.data() };
    float* o[1] = { out.data() };
    EXPECT_TRUE (renderizarEstirado (i, 1, (int) in.size(), ratio, semis, rate, o, {}, {}, stats, nullptr, perfil, false));
    return out;
}

double peak (const std::vector<float>& v, size_t from, size_t to)
{
    // The end is limited to the vector, and an empty range gives 0. A check for quiet therefore
    // passes on an empty range, so the bounds must leave some frames to look at.
    double p = 0;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        p = std::max (p, (double) std::abs (v[i]));
    return p;
}

/** Frequency from the positive-going zero crossings, interpolated. */
double frequencyOf (const std::vector<float>& v, size_t from, size_t to)
{
    // The first crossing isn't counted, so crossings is the number of whole periods between first
    // and last. Unlike in peak, the end isn't limited: to must not exceed the vector's size.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (v[i - 1] < 0 && v[i] >= 0)
        {
            // Places the zero on the line between two samples: going from -0.1 to 0.3 it lies 0.25
            // of a sample after i - 1.
            const double at = (double) (i - 1) + v[i - 1] / (v[i - 1] - v[i]);
            if (first < 0) first = at; else ++crossings;
            last = at;
        }
    // Uses kRate, so it fits renders at that rate; fewer than two crossings give 0.
    return crossings > 0 ? crossings * kRate / (last - first) : 0;
}
}

TEST (OfflineStretch, ProfilesAndCriteria)
{
    // The length is rounded up: 441000 / 1.1 = 400909.09 gives 400910. A ratio of 0 gives 0 frames
    // instead of a division by zero.
    EXPECT_EQ (muestrasDeSalidaPara (441000, 1.1), 400910);
    EXPECT_EQ (muestrasDeSalidaPara (441000, 0.5), 882000);
    EXPECT_EQ (muestrasDeSalidaPara (10, 0.0), 0);
    const auto c = criterioDeSilencioPara (44100);
    EXPECT_EQ (c.hopFrames, 1706);
    // At 44100 Hz the margin is half a second, and the shortest silence that is skipped lasts two
    // seconds.
    EXPECT_EQ (c.marginFrames, 22050);
    EXPECT_EQ (c.minSilenceFrames, 88200);
    EXPECT_FALSE (saltaSilencios (c, 1'000'000, 5.0)) << "ceil (1706 x 5) = 8530 is not below 8191";
    // Compensation needs both an upward shift and true as last argument; the two calls further
    // down each take one of these away.
    const auto vocal = perfilParaPista (44100, 3.5f, true);
    EXPECT_TRUE (vocal.compensatePitch);
    EXPECT_NEAR (vocal.gain, 1.406205f, 1e-5);
    EXPECT_FALSE (perfilParaPista (44100, -3.5f, true).compensatePitch);
    EXPECT_FALSE (perfilParaPista (44100, 3.5f, false).compensatePitch);
    EXPECT_EQ (aDieciseisBits (1.0f), 32767);
    EXPECT_EQ (aDieciseisBits (-1.0f), -32768);
    EXPECT_EQ (aDieciseisBits (0.5f), 16384);
    // Rounding goes down and not towards zero, so even a tiny negative value gives -1.
    EXPECT_EQ (aDieciseisBits (-1e-9f), -1);
    EXPECT_EQ (aDieciseisBits (1.5f), 32767);
    EXPECT_EQ (aDieciseisBits (-1.5f), -32768);
}

// Every ratio, key and formant setting gives exactly ceil (n / r) frames, and silence once the
// stretched source has ended.
TEST (OfflineStretch, ExactLengthsAndSilenceAfterTheSourceEnd)
{
    // Half a second of zeros follows the sound, which gives the output room to show that the
    // stretched source has ended.
    const int sound = 44100, frames = sound + 22050;
    auto in = tone (frames, 330);
    std::fill (in.begin() + sound, in.end(), 0.0f);
    for (double ratio : { 0.5, 0.8, 1.1, 1.25, 2.0 })
        for (float semis : { 0.0f, 3.0f, -3.0f })
            for (bool formant : { false, true })
            {
                auto perfil = perfilPorOmisionPara (kRate);
                perfil.compensatePitch = formant;
                const auto out = render (in, ratio, semis, &perfil);
                const auto label = ::testing::Message() << "ratio " << ratio << " semis " << semis << " formant " << formant;
                ASSERT_EQ ((int) out.size(), muestrasDeSalidaPara (frames, ratio)) << label;
                // The extra 4096 frames allow for the tail of the stretch. At ratio 2 the sound
                // ends at 22050, and quiet is expected from 26146 to the end at 33075.
                const auto end = (size_t) std::ceil (sound / ratio) + 4096;
                EXPECT_LT (peak (out, end, out.size()), 0.01) << label;
                // Stops 4096 frames before the sound's end and skips as many at the start, so the
                // peak comes from the steady part of the 0.5 tone.
                EXPECT_GT (peak (out, 4096, end - 8192), 0.2) << label;
                for (float v : out)
                    ASSERT_NE (v, 7.0f) << "every frame written " << label;
            }
}

TEST (OfflineStretch, PitchMovesByTheSemitones)
{
    // Three semitones up is 440 x 2^(3/12) = 523.25 Hz. A quarter of a second is left out at both
    // ends, where the tone starts and stops.
    const auto out = render (tone (88200, 440), 1.0, 3.0f, nullptr);
    EXPECT_NEAR (frequencyOf (out, 11025, 77175), 523.25, 523.25 * 0.005);
    const auto slow = render (tone (88200, 440), 0.8, 0.0f, nullptr);
    EXPECT_NEAR (frequencyOf (slow, 11025, 99225), 440.0, 440.0 * 0.005) << "tempo alone keeps the pitch";
}

TEST (OfflineStretch, LongSilencesAreSkippedAndShortOnesRenderedThrough)
{
    // One frame below the shortest silence that is skipped, and exactly at it: the limit itself
    // counts as long enough.
    for (int gap : { 88199, 88200 })
    {
        auto in = tone (44100, 500);
        const auto second = tone (44100, 500);
        in.resize (44100 + (size_t) gap, 0.0f);
        in.insert (in.end(), second.begin(), second.end());
        EstadisticasDeEstiramiento st;
        const auto out = render (in, 1.1, 0, nullptr, &st);
        EXPECT_EQ ((int) out.size(), muestrasDeSalidaPara ((int) in.size(), 1.1));
        if (gap == 88199)
        {
            EXPECT_EQ (st.skippedFrames, 0);
            EXPECT_EQ (st.segments, 1);
        }
        else
        {
            EXPECT_GT (st.skippedFrames, 0);
            EXPECT_EQ (st.segments, 2);
            // The skipped span is digital silence, and the second sound starts where the tempo puts it.
            const auto from = (size_t) std::ceil ((44100 + 22050) / 1.1), to = (size_t) std::ceil ((44100 + gap - 22050) / 1.1);
            // Half a second of silence is still rendered on both sides of the gap. The skipped
            // source span runs from 66150 to 110250, which is 60137 to 100228 in the output, and
            // there the samples must be exactly 0.
            EXPECT_EQ (peak (out, from, to), 0.0);
            EXPECT_GT (peak (out, (size_t) std::ceil ((44100 + gap + 2000) / 1.1), out.size()), 0.2);
            // The rendered margin before the second sound is held to 0.01 and not to 0, and the
            // last 2000 source frames before the sound are left out, as an onset may begin to show
            // early.
            EXPECT_LT (peak (out, to, (size_t) std::ceil ((44100 + gap - 2000) / 1.1)), 0.01);
        }
    }
    EstadisticasDeEstiramiento st;
    // A source of nothing but silence still fills its whole output: 441000 / 1.25 = 352800 frames,
    // all zero although render filled the buffer with 7.0.
    const auto silent = render (std::vector<float> (441000, 0.0f), 1.25, 0, nullptr, &st);
    EXPECT_EQ (silent.size(), 352800u);
    EXPECT_GT (st.skippedFrames, 0);
    EXPECT_EQ (peak (silent, 0, silent.size()), 0.0);
}

TEST (OfflineStretch, RenderStopsWhenCancelled)
{
    const auto in = tone (441000, 300);
    std::vector<float> out ((size_t) muestrasDeSalidaPara (441000, 1.1));
    const float* i[1] = { in.data() };
    float* o[1] = { out.data() };
    int calls = 0;
    // The callback asks to stop from its fourth call on, and a cancelled render returns false.
    EXPECT_FALSE (renderizarEstirado (i, 1, 441000, 1.1, 0, kRate, o, [&] { return ++calls > 3; }, {}, nullptr, nullptr, nullptr, false));
}

namespace
{
struct FileFixture : ::testing::Test
{
    // Supplies a unique path, which SetUp turns into a folder and not a file.
    juce::TemporaryFile tmp;
    juce::File dir;
    void SetUp() override { dir = tmp.getFile(); dir.createDirectory(); OfflineStretchProcessor::cacheRootOverride() = dir; }
    // The override is cleared before the folder goes; a later test would otherwise look for its
    // cache in a deleted folder.
    void TearDown() override { OfflineStretchProcessor::cacheRootOverride() = juce::File(); dir.deleteRecursively(); }

    juce::File writeWav (const juce::String& name, int frames, bool sameChannels)
    {
        const auto f = dir.getChildFile (name);
        juce::AudioBuffer<float> b (2, frames);
        // Equal channels let the render treat the source as mono; 660 Hz on the right keeps it
        // stereo.
        const auto l = tone (frames, 440), r = tone (frames, sameChannels ? 440 : 660);
        b.copyFrom (0, 0, l.data(), frames);
        b.copyFrom (1, 0, r.data(), frames);
        juce::WavAudioFormat wav;
        // The writer owns the stream and completes the file when it is destroyed, which happens as
        // this function returns.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), kRate, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, frames);
        return f;
    }
    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& f)
    {
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (m.createReaderFor (f));
    }
};
}

TEST_F (FileFixture, PublishedRenderIsCheckedFlacOfExactLength)
{
    for (bool same : { true, false })
    {
        const auto src = writeWav (same ? "dual.wav" : "stereo.wav", 88200, same);
        const auto cache = OfflineStretchProcessor::getCacheFile ("s", same ? "d" : "st", 1.1, 2.0f, kRate, false);
        auto reader = open (src);
        OfflineStretchProcessor::RenderStats stats;
        juce::StringArray logs;
        const auto r = OfflineStretchProcessor::renderAndPublish (*reader, cache, "t", "file://" + src.getFullPathName(), 1.1, 2.0f,
                                                                  kRate, perfilPorOmisionPara (kRate), nullptr, {}, {},
                                                                  [&] (auto& l) { logs.add (l); }, &stats);
        ASSERT_EQ (r, OfflineStretchProcessor::Publish::published) << logs.joinIntoString ("\n");
        EXPECT_EQ (stats.mono, same);
        // The render is written under a .tmp name beside the cache file, and nothing may be left
        // there once it is published.
        EXPECT_FALSE (cache.getSiblingFile (cache.getFileName() + ".tmp").exists());
        EXPECT_TRUE (OfflineStretchProcessor::cacheVigente (cache, "file://" + src.getFullPathName()));
        // Needs the flac command on the machine. It decodes the whole file without going through
        // JUCE and fails on a damaged stream.
        EXPECT_EQ (runTool ({ "flac", "-t", "-s", cache.getFullPathName() }, 30000).exitCode, 0);
        auto back = open (cache);
        ASSERT_NE (back, nullptr);
        EXPECT_EQ (back->lengthInSamples, muestrasDeSalidaPara (88200, 1.1));
        EXPECT_EQ (back->bitsPerSample, 16u);
        if (same)
        {
            juce::AudioBuffer<float> b (2, (int) back->lengthInSamples);
            // Read into two channels however the file stores them, so a mono render has to come
            // back equal on both.
            back->read (&b, 0, b.getNumSamples(), 0, true, true);
            for (int i = 0; i < b.getNumSamples(); ++i)
                ASSERT_EQ (b.getSample (0, i), b.getSample (1, i));
        }
        EXPECT_TRUE (OfflineStretchProcessor::textoDelDesglose (stats).contains (same ? "mono=si" : "mono=no"));
    }
}

// A disk that fills up during the render keeps the old cache file and leaves no partial one.
TEST_F (FileFixture, FullDiskLeavesNoHalfWrittenEntry)
{
    // Written before the limit is lowered: 441000 stereo 16-bit frames take about 1.76 MB, far
    // above the 100000 bytes allowed later.
    const auto src = writeWav ("long.wav", 441000, false);
    const auto cache = OfflineStretchProcessor::getCacheFile ("s", "t", 1.1, 0, kRate, false);
    ASSERT_TRUE (cache.replaceWithText ("previous"));
    auto reader = open (src);

    // With the signal ignored, a write past the size limit fails with an error instead of ending
    // the process, which is how a full disk is imitated.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit old {};
    getrlimit (RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowers the soft limit alone; the hard limit stays, so the old value can be restored.
    small.rlim_cur = 100'000;
    setrlimit (RLIMIT_FSIZE, &small);
    juce::StringArray logs;
    double last = 0;
    const auto r = OfflineStretchProcessor::renderAndPublish (*reader, cache, "t", {}, 1.1, 0, kRate, perfilPorOmisionPara (kRate),
                                                              nullptr, {}, [&] (double p) { last = p; }, [&] (auto& l) { logs.add (l); }, nullptr);
    // Restored before the checks, because the limit applies to files written anywhere in the
    // process and would reach later tests.
    setrlimit (RLIMIT_FSIZE, &old);
    // The encoder runs behind the stretcher: its refusal still stops the render early.
    EXPECT_LT (last, 0.5);

    EXPECT_EQ (r, OfflineStretchProcessor::Publish::diskFull);
    EXPECT_EQ (cache.loadFileAsString(), "previous");
    EXPECT_FALSE (cache.getSiblingFile (cache.getFileName() + ".tmp").exists());
    ASSERT_EQ (logs.size(), 1);
    // A backward search that starts at position 0 returns 0 just when the text begins with this
    // prefix.
    EXPECT_EQ (logs[0].toStdString().rfind ("[STRETCH-CACHE] WRITE FAILED (createOutputStream/writer/escritura) → sin caché en disco | ", 0), 0u);
}

TEST (OfflineStretch, FloatSamplesBecome16BitByTheUpperHalfOfTheirWideValue)
{
    // The sample becomes a wide integer and its upper 16 bits are kept, which rounds down: 0.00001
    // is about 21474 in 32 bits and gives 0, -0.00001 is about -21474 and gives -1. Values beyond
    // full scale are limited.
    const std::pair<float, int> cases[] = { { 1.5f, 32767 }, { 1.0f, 32767 }, { -1.0f, -32768 }, { -1.5f, -32768 }, { 0.5f, 16384 },
                                            { 0.25f, 8192 }, { 0.00001f, 0 }, { -0.00001f, -1 }, { 0.0f, 0 } };
    juce::AudioBuffer<float> b (2, (int) std::size (cases));
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        EXPECT_EQ (OfflineStretchProcessor::toInt16 (cases[i].first), cases[i].second) << cases[i].first;
        b.setSample (0, i, cases[i].first);
        b.setSample (1, i, -cases[i].first);
    }
    EXPECT_EQ (OfflineStretchProcessor::toInt16 (std::nanf ("")), 0);
    // Starts with five entries to show that the call sizes the vector to the buffer's two
    // channels.
    std::vector<Int16Channel> out (5);
    OfflineStretchProcessor::quantizeFloatToInt16 (b, out);
    ASSERT_EQ (out.size(), 2u);
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        EXPECT_EQ (out[0].datos[(size_t) i], cases[i].second);
        EXPECT_EQ (out[1].datos[(size_t) i], OfflineStretchProcessor::toInt16 (-cases[i].first));
    }
}

// What the render keeps in memory is exactly what the published file holds.
TEST_F (FileFixture, MemoryOutputsHoldTheSameSamplesAsThePublishedFile)
{
    const auto src = writeWav ("mem.wav", 100000, false);
    const auto cache = OfflineStretchProcessor::getCacheFile ("s", "m", 0.8, 3.0f, kRate, false);
    auto reader = open (src);
    std::vector<Int16Channel> full, head;
    juce::StringArray logs;
    auto log = [&] (const juce::String& l) { logs.add (l); };
    // The last two arguments are optional outputs: full receives the complete render and head its
    // first 4096 frames, both as 16-bit samples per channel.
    ASSERT_EQ (OfflineStretchProcessor::renderAndPublish (*reader, cache, "m", {}, 0.8, 3.0f, kRate, perfilPorOmisionPara (kRate), nullptr,
                                                          {}, {}, log, nullptr, &full, &head),
               OfflineStretchProcessor::Publish::published);
    const auto frames = muestrasDeSalidaPara (100000, 0.8);
    ASSERT_EQ (full.size(), 2u);
    ASSERT_EQ (head.size(), 2u);
    EXPECT_EQ (full[0].largo, frames);
    EXPECT_EQ (head[0].largo, 4096);
    auto back = open (cache);
    ASSERT_NE (back, nullptr);
    std::vector<std::vector<int>> samples (2, std::vector<int> ((size_t) frames));
    int* ptrs[2] = { samples[0].data(), samples[1].data() };
    ASSERT_TRUE (back->read (ptrs, 2, 0, frames, false));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
        {
            // The reader delivers integer samples at the top of 32 bits, so a 16-bit value is
            // moved down before it is compared.
            ASSERT_EQ (full[(size_t) c].datos[(size_t) i], (int16_t) (samples[(size_t) c][(size_t) i] >> 16)) << c << " " << i;
            if (i < 4096)
            {
                ASSERT_EQ (head[(size_t) c].datos[(size_t) i], full[(size_t) c].datos[(size_t) i]);
            }
        }
    // The verdict comes back through the log, so the last line added is the one to check.
    OfflineStretchProcessor::verificarParidadDelCache (cache, head, "m", log);
    EXPECT_EQ (logs.joinIntoString ("\n").fromLastOccurrenceOf ("\n", false, false),
               "[E3.5] paridad cache FLAC<->RAM trk=m OK | 4096 muestras x 2 canales");
    // Changing one sample by 1 has to turn the verdict and be located: one difference, the first
    // at frame 10.
    head[1].datos[10] = (int16_t) (head[1].datos[10] + 1);
    OfflineStretchProcessor::verificarParidadDelCache (cache, head, "m", log);
    EXPECT_TRUE (logs[logs.size() - 1].endsWith (" FALLA | 4096 muestras x 2 canales | distintas=1 primera=10")) << logs[logs.size() - 1];
}

namespace
{
/** A click track at 120 bpm: a 3 ms burst on every beat, so each onset has one sample where it starts. */
std::vector<float> clickTrack (double rate, int seconds, int first)
{
    std::vector<float> v ((size_t) (seconds * rate), 0.0f);
    // 132 frames at 44100 Hz and 144 at 48000. A burst starts at sin 0, so its first sample is
    // zero and the signal rises just after the beat.
    const int burst = (int) (0.003 * rate);
    // A beat lasts half a second; one whose burst wouldn't fit before the end is left out.
    for (double beat = first; beat + burst < (double) v.size(); beat += rate / 2)
        for (int i = 0; i < burst; ++i)
            v[(size_t) beat + (size_t) i] = 0.8f * (float) std::sin (2 * M_PI * 1500.0 * i / rate);
    return v;
}
}

TEST (OfflineStretch, ClickOnsetsLandOnTheScaledBeatMap)
{
    // Onsets within 1 ms of the scaled beat map, onset = first sample over a fifth of the render's peak,
    // from 0.85x to 1.2x, where the window is chosen per ratio. Further out the library re-synthesises
    // a percussive onset from the analysis frame where it resets phase, which can lie hops before it,
    // so the onset moves by its distance from that frame times (1 - 1 / ratio); at 0.5x, 0.75x, 1.5x
    // and 2x neither window holds 1 ms on every beat (the table is in the benchmark's notes).
    struct Row { double rate, ratio; float semis; };
    const Row rows[] = { { 44100, 0.85, 0 }, { 48000, 0.85, 0 }, { 44100, 0.9, 0 }, { 48000, 0.9, 0 }, { 44100, 1.0, 0 }, { 48000, 1.0, 0 },
                         { 48000, 1.1, 0 }, { 44100, 1.2, 0 }, { 48000, 1.2, 0 }, { 44100, 1.1, 2 } };
    const int first = 3000;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "rate " << row.rate << " ratio " << row.ratio << " semitones " << row.semis);
        const auto out = render (clickTrack (row.rate, 12, first), row.ratio, row.semis, nullptr, nullptr, row.rate);
        // Beats lie rate / 2 / ratio frames apart in the output, about 25941.18 at 44100 Hz and
        // 0.85. Keeping the fraction stops a rounding error from adding up over the beats.
        const double threshold = 0.2 * peak (out, 0, out.size()), beat = row.rate / 2 / row.ratio;
        int beats = 0;
        for (double expected = first / row.ratio; expected + beat / 2 < (double) out.size(); expected += beat, ++beats)
        {
            // Stays -1 when nothing passes the threshold, which fails the comparison below.
            double found = -1;
            // Looks half a beat to each side. At 0.85 and 44100 Hz the first beat is expected at
            // 3529 and half a beat is 12970, so the window would begin before the render without
            // the limit at 0.
            for (auto i = (size_t) std::max (0.0, expected - beat / 2); i < (size_t) (expected + beat / 2); ++i)
                if (std::abs (out[i]) > threshold)
                {
                    found = (double) i;
                    break;
                }
            EXPECT_NEAR (found, expected, 0.001 * row.rate) << "beat " << beats;
        }
        // Twelve seconds hold 24 beats; this keeps the test from passing with hardly any of them
        // checked.
        EXPECT_GE (beats, 20);
    }
}

namespace
{
/** Stereo with a long silence in the middle, so that the render runs in two segments and far
    more output than the encoder's queue holds goes through it. */
juce::AudioBuffer<float> twoSegmentSource (int frames)
{
    juce::AudioBuffer<float> b (2, frames);
    // A fixed seed gives the same noise on each run.
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / kRate;
        // Three seconds of silence exceed the two seconds needed for a skip, so the render splits
        // here.
        const bool silent = t > 3.0 && t < 6.0;
        const float hit = std::fmod (t, 0.5) < 0.02 ? (float) (random.nextFloat() * 2 - 1) * 0.3f : 0.0f;
        // The tones differ, and the noise is added on the left and subtracted on the right, so
        // swapped or merged channels would show.
        b.setSample (0, i, silent ? 0.0f : 0.3f * (float) std::sin (2 * M_PI * 220 * t) + hit);
        b.setSample (1, i, silent ? 0.0f : 0.3f * (float) std::sin (2 * M_PI * 330 * t) - hit);
    }
    return b;
}
}

// The file is encoded behind the stretcher, on another thread: it holds, in order, exactly what
// the same render gives on whole buffers on one thread.
TEST_F (FileFixture, PublishedFileHoldsTheSingleThreadedRenderInOrder)
{
    const int frames = 9 * (int) kRate;
    const auto source = twoSegmentSource (frames);
    const auto src = dir.getChildFile ("two.wav");
    {
        // The inner scope destroys the writer, and so completes the file, before it is opened for
        // reading.
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (src), kRate, 2, 16, {}, 0));
        w->writeFromAudioSampleBuffer (source, 0, frames);
    }
    auto reader = open (src);
    // The reference reads the same 16-bit samples the render reads.
    juce::AudioBuffer<float> in (2, frames);
    reader->read (&in, 0, frames, 0, true, true);

    struct Row { double ratio; float semis; };
    for (const auto row : { Row { 1.1, 0.0f }, Row { 0.8, 3.0f } })
    {
        SCOPED_TRACE (row.ratio);
        const auto perfil = perfilPorOmisionPara (kRate);
        const int outFrames = muestrasDeSalidaPara (frames, row.ratio);
        juce::AudioBuffer<float> expected (2, outFrames);
        EstadisticasDeEstiramiento alone;
        ASSERT_TRUE (renderizarEstirado (in.getArrayOfReadPointers(), 2, frames, row.ratio, row.semis, kRate, expected.getArrayOfWritePointers(),
                                         {}, {}, &alone, nullptr, &perfil, false));
        // With a single segment the comparison would say nothing about the order of blocks across
        // a skipped silence.
        ASSERT_EQ (alone.segments, 2);

        const auto cache = OfflineStretchProcessor::getCacheFile ("s", "two", row.ratio, row.semis, kRate, false);
        std::vector<Int16Channel> full;
        ASSERT_EQ (OfflineStretchProcessor::renderAndPublish (*reader, cache, "two", {}, row.ratio, row.semis, kRate, perfil, nullptr, {}, {},
                                                              [] (auto&) {}, nullptr, &full),
                   OfflineStretchProcessor::Publish::published);
        auto back = open (cache);
        ASSERT_NE (back, nullptr);
        ASSERT_EQ (back->lengthInSamples, outFrames);
        std::vector<std::vector<int>> samples (2, std::vector<int> ((size_t) outFrames));
        int* ptrs[2] = { samples[0].data(), samples[1].data() };
        ASSERT_TRUE (back->read (ptrs, 2, 0, outFrames, false));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < outFrames; ++i)
            {
                // The reference goes through the 16-bit conversion tested above, so file and
                // memory have to match it sample for sample, with no tolerance.
                const auto want = OfflineStretchProcessor::toInt16 (expected.getSample (c, i));
                ASSERT_EQ ((int16_t) (samples[(size_t) c][(size_t) i] >> 16), want) << c << " " << i;
                ASSERT_EQ (full[(size_t) c].datos[(size_t) i], want) << c << " " << i;
            }
    }
}

// A render cancelled halfway stops the stretcher, publishes nothing and leaves the previous cache
// file and no temporary one, while the encoder behind it may still hold blocks.
TEST_F (FileFixture, CancelledRenderLeavesThePreviousFileAndNoTemporaryOne)
{
    const auto src = writeWav ("long.wav", 20 * (int) kRate, false);
    const auto cache = OfflineStretchProcessor::getCacheFile ("s", "c", 0.9, 0, kRate, false);
    ASSERT_TRUE (cache.replaceWithText ("previous"));
    auto reader = open (src);
    double last = 0;
    std::atomic<bool> stop { false };
    // The progress callback raises stop once it passes 0.4, and the cancel callback hands that to
    // the render. The bound of 0.6 below leaves room for work already under way.
    const auto r = OfflineStretchProcessor::renderAndPublish (*reader, cache, "c", {}, 0.9, 0, kRate, perfilPorOmisionPara (kRate), nullptr,
                                                              [&] { return stop.load(); }, [&] (double p) { last = p; stop = p > 0.4; },
                                                              [] (auto&) {}, nullptr);
    EXPECT_EQ (r, OfflineStretchProcessor::Publish::cancelled);
    EXPECT_LT (last, 0.6) << "the stretcher went on after the cancel";
    EXPECT_EQ (cache.loadFileAsString(), "previous");
    // Searches subfolders too, so the check doesn't depend on where under the root the cache keeps
    // its files.
    EXPECT_EQ (dir.findChildFiles (juce::File::findFiles, true, "*.tmp").size(), 0);
}
