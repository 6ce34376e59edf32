/*
 * Converts small WAV and FLAC files to Opus pads in a temporary folder and checks the container
 * written, what a failure leaves behind, how many conversions may run at once and which folders
 * the pad rule accepts. The fixture registers the folder as a chosen one before each test and
 * clears that choice and the sounding callback afterwards, because both outlive a single test.
 */
#include "media/ContenedorOpus.h"
#include "media/PadConversion.h"
#include "storage/ChosenPaths.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace corvantix;

namespace
{
juce::File writeWav (const juce::File& f, int channels, juce::int64 frames, double rate = 44100.0)
{
    // JUCE's output stream appends to a file that exists. Without the delete, the second row of a
    // test that reuses in.wav would land after the first one's bytes.
    f.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), rate, (unsigned) channels, 16, {}, 0));
    juce::AudioBuffer<float> b (channels, (int) frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < (int) frames; ++i)
            b.setSample (c, i, 0.3f * std::sin (0.01f * (float) (i * (c + 1))));
    w->writeFromAudioSampleBuffer (b, 0, (int) frames);
    return f;
}

audio::EncabezadoOpus headerOf (const juce::File& f)
{
    juce::MemoryBlock bytes;
    f.loadFileAsData (bytes);
    const auto r = audio::leerEncabezado (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize(), (int64_t) bytes.getSize());
    EXPECT_TRUE (r.error.empty()) << r.error;
    return r.encabezado;
}

class PadConversion : public ::testing::Test
{
protected:
    // The folder stands for one the person chose: the pad rule writes only where the page may.
    void SetUp() override
    {
        dir.createDirectory();
        storage::recordarEleccion (dir);
    }
    void TearDown() override
    {
        storage::olvidarElecciones();
        // The callback set by the turn test refers to a local variable of that test, so it must be
        // replaced before another test asks for a turn.
        ponerSonandoParaLosPads ({});
        dir.deleteRecursively();
    }
    juce::File dir = uniqueTempFolder ("cx-pads");
};
} // namespace

TEST_F (PadConversion, ChannelsLengthAndSize)
{
    struct Row { int channels; int expected; };
    for (const auto& r : { Row { 1, 1 }, Row { 2, 2 }, Row { 6, 2 } })
    {
        SCOPED_TRACE (r.channels);
        const auto in = writeWav (dir.getChildFile ("in.wav"), r.channels, 44100 * 2);
        const auto out = dir.getChildFile ("in.cxop");
        const auto c = convertirPadAOpus (in, out, nullptr);
        ASSERT_TRUE (c.ok) << c.error;
        EXPECT_EQ (c.canales, r.expected);
        EXPECT_DOUBLE_EQ (c.segundos, 2.0);
        const auto h = headerOf (out);
        EXPECT_EQ (h.canales, r.expected);
        // Two seconds at 44.1 kHz become 2 * 48000 frames, because the container's length is
        // counted at 48 kHz whatever the source rate. Six channels come out as two.
        EXPECT_EQ (h.largo, 96000);
        EXPECT_EQ (out.getSize(), 36 + (juce::int64) h.paquetes * h.bytesPorPaquete);
        EXPECT_EQ (out.getSize(), c.bytes);
        EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());
    }
}

TEST_F (PadConversion, FailuresLeaveTheTargetAlone)
{
    const auto out = dir.getChildFile ("keep.cxop");
    out.replaceWithText ("old container");

    const auto empty = writeWav (dir.getChildFile ("empty.wav"), 2, 0);
    EXPECT_EQ (convertirPadAOpus (empty, out, nullptr).error, "archivo sin audio");
    EXPECT_EQ (convertirPadAOpus (dir.getChildFile ("none.wav"), out, nullptr).error, "no se pudo leer none.wav");

    const auto in = writeWav (dir.getChildFile ("long.wav"), 2, 44100 * 4);
    int calls = 0;
    // Says no three times and yes from the fourth call on, so the conversion is abandoned after it
    // has begun and the old target must survive that.
    const std::function<bool()> abandon = [&] { return ++calls > 3; };
    EXPECT_EQ (convertirPadAOpus (in, out, &abandon).error, "abandonada");
    EXPECT_EQ (out.loadFileAsString(), "old container");
    EXPECT_TRUE (dir.findChildFiles (juce::File::findFiles, false, "*.tmp").isEmpty());

    ASSERT_TRUE (convertirPadAOpus (in, out, nullptr).ok);
    EXPECT_EQ (headerOf (out).largo, 192000);
}

TEST_F (PadConversion, OneTurnWhileSoundingTwoWhileSilentAndAbandonEndsTheWait)
{
    std::atomic<bool> sounding { true };
    ponerSonandoParaLosPads ([&] { return sounding.load(); });
    auto first = esperarTurnoDePad();
    ASSERT_TRUE (first.tomado);

    std::atomic<bool> second { false };
    std::thread waiter ([&] { const auto t = esperarTurnoDePad(); second = t.tomado; });
    std::this_thread::sleep_for (std::chrono::milliseconds (250));
    EXPECT_FALSE (second.load()) << "one at a time while the engine sounds";
    // The first turn is still held here. Falling silent raises the limit from one to two, which
    // must wake the waiter, or the join below would not return.
    sounding = false;
    waiter.join();
    EXPECT_TRUE (second.load()) << "two while it is silent";

    // The one turn taken while sounding: an abandoned wait ends within about 100 ms.
    sounding = true;
    std::atomic<bool> stop { false };
    const std::function<bool()> abandon = [&] { return stop.load(); };
    std::atomic<bool> gaveUp { false };
    std::thread abandoned ([&] {
        // esperarTurnoDePad takes no argument, so the wait learns of the abandon check through
        // this scope. It must exist before the wait starts and last until it ends.
        const AbandonoDelHiloEnAmbito scope (&abandon);
        const auto t = esperarTurnoDePad();
        gaveUp = ! t.tomado;
    });
    std::this_thread::sleep_for (std::chrono::milliseconds (150));
    const auto t0 = std::chrono::steady_clock::now();
    stop = true;
    abandoned.join();
    EXPECT_TRUE (gaveUp.load());
    EXPECT_LT (std::chrono::steady_clock::now() - t0, std::chrono::milliseconds (400));
}

TEST_F (PadConversion, ThePadRuleOnlyTakesPadFolders)
{
    const auto flac = dir.getChildFile ("a_t.flac");
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (new juce::FileOutputStream (flac), 44100, 2, 16, {}, 5));
        juce::AudioBuffer<float> b (2, 44100);
        b.clear();
        b.setSample (0, 100, 0.5f);
        w->writeFromAudioSampleBuffer (b, 0, 44100);
    }
    // The first folder of the path must be exactly Pads, in any letter case: a nested Pads or the
    // name MyPads returns the file untouched. These two run first because the accepted case
    // replaces the FLAC with a container beside it.
    EXPECT_EQ (aOpusSiEsPad ("Songs/Pads", flac), flac);
    EXPECT_EQ (aOpusSiEsPad ("MyPads", flac), flac);
    const auto result = aOpusSiEsPad ("PADS/warm", flac);
    EXPECT_EQ (result, dir.getChildFile ("a_t.cxop"));
    EXPECT_TRUE (result.existsAsFile());
    EXPECT_FALSE (flac.existsAsFile());
}
