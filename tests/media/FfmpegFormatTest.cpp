#include "media/AppAudioFormats.h"
#include "media/FfmpegAudioFormat.h"

#include "tests/support/RunTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
struct Caso
{
    const char* nombre;
    const char* extension;
    juce::StringArray codificador;
    int canales;
    int frecuencia;
    bool declaraElRetardo; // the container says how many priming samples to drop
};

const Caso kCasos[] {
    { "aac_in_m4a", "m4a", { "-c:a", "aac", "-b:a", "128k" }, 2, 44100, true },
    { "aac_in_mp4", "mp4", { "-c:a", "aac", "-b:a", "96k" }, 1, 48000, true },
    { "adts_aac", "aac", { "-c:a", "aac", "-b:a", "128k" }, 2, 48000, false },
    { "wma", "wma", { "-c:a", "wmav2", "-b:a", "128k" }, 2, 44100, false },
};

void PrintTo (const Caso& c, std::ostream* os) { *os << c.nombre; }

/** ffmpeg's own decode of the file, interleaved floats. */
std::vector<float> referencia (const juce::File& archivo, const juce::File& crudo)
{
    if (runTool ({ "ffmpeg", "-loglevel", "error", "-y", "-i", archivo.getFullPathName(), "-f", "f32le", "-c:a", "pcm_f32le",
                   crudo.getFullPathName() }).exitCode != 0)
        return {};
    juce::MemoryBlock bytes;
    crudo.loadFileAsData (bytes);
    std::vector<float> muestras (bytes.getSize() / sizeof (float));
    std::memcpy (muestras.data(), bytes.getData(), muestras.size() * sizeof (float));
    return muestras;
}

class FfmpegFormat : public testing::TestWithParam<Caso>
{
protected:
    void SetUp() override
    {
        if (! toolExists ("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        carpeta.createDirectory();
        corvantix::registerAppAudioFormats (formatos);
    }
    void TearDown() override { carpeta.deleteRecursively(); }

    juce::File codificado (const Caso& c)
    {
        const auto archivo = carpeta.getChildFile (juce::String ("fuente.") + c.extension);
        // A 441 Hz sine at 1/8 on every channel, starting at phase 0 on sample 0.
        juce::StringArray canales;
        for (int ch = 0; ch < c.canales; ++ch)
            canales.add ("0.125*sin(2*PI*441*t)");
        juce::StringArray args { "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "aevalsrc=" + canales.joinIntoString ("|") + ":s=" + juce::String (c.frecuencia) + ":d=1.3" };
        args.addArray (c.codificador);
        args.add (archivo.getFullPathName());
        return runTool (args).exitCode == 0 ? archivo : juce::File();
    }

    juce::File carpeta = uniqueTempFolder ("cx-ffmpeg-format");
    juce::AudioFormatManager formatos;
};

// The reader gives what ffmpeg itself decodes: the same length, rate, channels and samples from
// the first frame on, read straight through and again after going back. Where the container
// declares the encoder's priming, the decode starts on the source's first sample. An ADTS stream
// declares none, so its 1024 priming samples stay at the start, as in ffmpeg's own decode; WMA's
// start is whatever ffmpeg's decoder gives for it.
TEST_P (FfmpegFormat, DecodesTheSamplesFfmpegDecodes)
{
    const auto& c = GetParam();
    const auto archivo = codificado (c);
    ASSERT_TRUE (archivo.existsAsFile());
    const auto ref = referencia (archivo, carpeta.getChildFile ("ref.raw"));
    ASSERT_FALSE (ref.empty());

    std::unique_ptr<juce::AudioFormatReader> lector (formatos.createReaderFor (archivo));
    ASSERT_NE (lector, nullptr);
    EXPECT_EQ (lector->getFormatName(), "FFmpeg");
    ASSERT_EQ ((int) lector->numChannels, c.canales);
    EXPECT_EQ (lector->sampleRate, (double) c.frecuencia);
    const auto cuadros = (int) ref.size() / c.canales;
    ASSERT_EQ (lector->lengthInSamples, (juce::int64) cuadros);

    // Read in blocks that straddle the codec's frames, as playback reads.
    juce::AudioBuffer<float> todo (c.canales, cuadros);
    for (int desde = 0; desde < cuadros; desde += 777)
        ASSERT_TRUE (lector->read (&todo, desde, std::min (777, cuadros - desde), desde, true, true));
    const auto peorDiferencia = [&] (int desde, int hasta, auto&& esperado)
    {
        float peor = 0.0f;
        int donde = -1;
        for (int i = desde; i < hasta; ++i)
            for (int ch = 0; ch < c.canales; ++ch)
                if (const auto d = std::abs (todo.getSample (ch, i) - esperado (ch, i)); d > peor)
                    peor = d, donde = i;
        return std::pair { peor, donde };
    };
    const auto [peor, donde] = peorDiferencia (0, cuadros, [&] (int ch, int i) { return ref[(size_t) (i * c.canales + ch)]; });
    EXPECT_LT (peor, 1.0e-6f) << "at frame " << donde;

    if (c.declaraElRetardo)
    {
        // The source's sine, at 1/8, lined up at sample 0: a priming left in or dropped twice
        // shifts it by a codec frame. The encoder's own first frame is rough, so look past it.
        const auto [fuera, en] = peorDiferencia (1024, 4096, [&] (int, int i) {
            return 0.125f * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * i / c.frecuencia); });
        EXPECT_LT (fuera, 0.01f) << "at frame " << en;
    }

    // Back to the middle after the end, then to the start: the reader starts over and lands on
    // the same samples.
    for (const int desde : { cuadros / 2, 0 })
    {
        const int n = 1000;
        juce::AudioBuffer<float> tramo (c.canales, n);
        ASSERT_TRUE (lector->read (&tramo, 0, n, desde, true, true));
        float otra = 0.0f;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < c.canales; ++ch)
                otra = std::max (otra, std::abs (tramo.getSample (ch, i) - todo.getSample (ch, desde + i)));
        EXPECT_EQ (otra, 0.0f) << "from " << desde;
    }
}

INSTANTIATE_TEST_SUITE_P (Containers, FfmpegFormat, testing::ValuesIn (kCasos), [] (const auto& caso) { return std::string (caso.param.nombre); });

// A WAV file and bytes that are no audio, given to it as streams, are refused and left to the
// caller when it keeps them.
TEST (FfmpegFormatRefusals, LeavesOtherContainersAndNoiseToTheCaller)
{
    juce::MemoryBlock enWav;
    {
        juce::WavAudioFormat formato;
        std::unique_ptr<juce::AudioFormatWriter> w (formato.createWriterFor (new juce::MemoryOutputStream (enWav, false), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        juce::AudioBuffer<float> b (1, 4410);
        b.clear();
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    const juce::MemoryBlock ruido (juce::String::repeatedString ("no audio here, only words", 200).toRawUTF8(), 5000);
    for (const juce::MemoryBlock* bloque : std::initializer_list<const juce::MemoryBlock*> { &enWav, &ruido })
    {
        corvantix::FfmpegAudioFormat formato;
        juce::MemoryInputStream stream (*bloque, false);
        EXPECT_EQ (formato.createReaderFor (&stream, false), nullptr);
    }
}
} // namespace
