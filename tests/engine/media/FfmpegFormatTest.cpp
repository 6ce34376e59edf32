#include "engine/media/AppAudioFormats.h"
#include "engine/media/FfmpegAudioFormat.h"

#include "tests/support/RunTool.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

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
};

const Caso kCasos[] {
    { "aac_in_m4a", "m4a", { "-c:a", "aac", "-b:a", "128k" }, 2, 44100 },
    { "aac_in_mp4", "mp4", { "-c:a", "aac", "-b:a", "96k" }, 1, 48000 },
    { "adts_aac", "aac", { "-c:a", "aac", "-b:a", "128k" }, 2, 48000 },
    { "wma", "wma", { "-c:a", "wmav2", "-b:a", "128k" }, 2, 44100 },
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
        juce::StringArray args { "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=441:sample_rate=" + juce::String (c.frecuencia) + ":duration=1.3", "-ac", juce::String (c.canales) };
        args.addArray (c.codificador);
        args.add (archivo.getFullPathName());
        return runTool (args).exitCode == 0 ? archivo : juce::File();
    }

    juce::File carpeta = uniqueTempFolder ("cx-ffmpeg-format");
    juce::AudioFormatManager formatos;
};

// The reader gives what ffmpeg itself decodes: the same length, rate, channels and samples,
// read straight through and again after going back (AAC's decoder, started over, differs in the
// last bits).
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

    juce::AudioBuffer<float> todo (c.canales, cuadros);
    ASSERT_TRUE (lector->read (&todo, 0, cuadros, 0, true, true));
    // Past the first frames (ffmpeg's own tool starts its decoder afresh, the reader after going
    // back to the start) the samples agree with the tool's, at the lag that lines them up.
    int mejorDesfase = 0;
    float mejor = 1.0e9f;
    for (int desfase = -2048; desfase <= 2048; ++desfase)
    {
        float peor = 0.0f;
        for (int i = 4096; i < cuadros - 4096 && peor < mejor; ++i)
            for (int ch = 0; ch < c.canales; ++ch)
                peor = std::max (peor, std::abs (todo.getSample (ch, i) - ref[(size_t) ((i + desfase) * c.canales + ch)]));
        if (peor < mejor)
            mejor = peor, mejorDesfase = desfase;
    }
    EXPECT_LT (mejor, 1.0e-4f) << "lag " << mejorDesfase;

    // Back to the middle after the end: the reader starts over and lands on the same samples.
    const int desde = cuadros / 2, n = 1000;
    juce::AudioBuffer<float> tramo (c.canales, n);
    ASSERT_TRUE (lector->read (&tramo, 0, n, desde, true, true));
    float peor = 0.0f;
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < c.canales; ++ch)
            peor = std::max (peor, std::abs (tramo.getSample (ch, i) - todo.getSample (ch, desde + i)));
    EXPECT_LT (peor, 1.0e-4f);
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
