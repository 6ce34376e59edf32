/*
 * Decodes MP3 files made on the spot with sox and lame, and compares the samples with those mpg123
 * gives for the same files. The encoded files are made once and shared by the tests that need
 * them; each test loads the bytes, puts a memory source over them and opens a decoder on that
 * source, or goes through the registered formats instead. Positions and lengths count frames,
 * while buffers hold interleaved 16-bit samples, so indexes are multiplied by the channel count.
 * The sniffing, memory source and noise tests build their bytes by hand and run no tool.
 */
#include "media/AppAudioFormats.h"
#include "media/CoreMp3AudioFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace mp3decoder
{

namespace fs = std::filesystem;
using corvantix::audio::DecodificadorMp3;
using corvantix::audio::FuenteEnMemoria;
using corvantix::audio::pareceMp3;

namespace
{
std::vector<uint8_t> leerArchivo (const fs::path& p)
{
    // Binary mode and a stream-buffer iterator keep each byte as stored. A file that does not open
    // gives an empty vector, not an error.
    std::ifstream in (p, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), {} };
}

// The reference decode: mpg123's own WAV output, read as plain 16-bit PCM after the header.
std::vector<int16_t> referencia (const fs::path& mp3, const fs::path& wav)
{
    const std::string cmd = "mpg123 -q -w '" + wav.string() + "' '" + mp3.string() + "' 2>/dev/null";
    // A failed run gives an empty reference, which the size comparison in the calling test then
    // turns into a failure.
    if (std::system (cmd.c_str()) != 0)
        return {};
    const auto bytes = leerArchivo (wav);
    // Find the "data" chunk.
    for (size_t i = 12; i + 8 <= bytes.size();)
    {
        // The scan starts at 12, behind "RIFF", the size and "WAVE". A chunk is a four-byte name
        // and a little-endian size: 10 27 00 00 is 10000 bytes.
        const uint32_t tam = uint32_t (bytes[i + 4]) | uint32_t (bytes[i + 5]) << 8 | uint32_t (bytes[i + 6]) << 16
                             | uint32_t (bytes[i + 7]) << 24;
        if (std::equal (bytes.begin() + long (i), bytes.begin() + long (i) + 4, "data"))
        {
            // The size written in the chunk is capped by the bytes that really follow, so the copy
            // below stays inside the file. Halving turns bytes into 16-bit samples.
            std::vector<int16_t> pcm (std::min<size_t> (tam, bytes.size() - i - 8) / 2);
            std::memcpy (pcm.data(), bytes.data() + i + 8, pcm.size() * 2);
            return pcm;
        }
        // Steps over the name, the size and the body: a 16-byte "fmt " chunk at 12 leads to 36.
        i += 8 + tam;
    }
    return {};
}

// One source signal, how to encode it, and what the decoder must report for the result.
struct Fixture
{
    const char* nombre;
    const char* formato; // the source's rate and channels
    const char* senal;   // the source signal
    const char* lame; // encoder options
    // Whether the decoder must find a Xing tag in the encoded file.
    bool etiqueta;
    // Counted in frames, not samples. It is 0 for the untagged rows, where no test compares it.
    uint64_t fuenteFrames; // length of the source, which a gapless tag restores exactly
    // In steps of a 16-bit sample; 0 asks for identical samples.
    int tramoTrasSalto;    // largest difference a seek may leave against a straight read
};

// The order matters: tests take the first row as the tagged stereo file at 128 kbit/s and the last
// as the mono one. 132300 is 3 s at 44100 Hz. The "id3" row puts a padded tag ahead of the audio,
// so its first frame is not at byte 0.
const Fixture kFixtures[] {
    { "cbr", "-r 44100 -c 2", "synth 3 sine 440 sine 660", "-b 128", true, 132300, 0 },
    { "vbr", "-r 44100 -c 2", "synth 3 sine 300 sine 950", "-V 2", true, 132300, 0 },
    { "id3", "-r 44100 -c 2", "synth 3 sine 220 sine 880", "-b 160 --id3v2-only --tt Intro --pad-id3v2-size 3000", true, 132300, 0 },
    { "untagged", "-r 44100 -c 2", "synth 3 sine 500 sine 700", "-b 128 -t", false, 0, 0 },
    // At 8 kbit/s the frame is too small for the encoder to write its tag, and the reference
    // decoder may leave one step of rounding after a seek.
    { "low", "-r 8000 -c 1", "synth 4 sine 400", "-b 8 --resample 8 -m m", false, 0, 1 },
};

class Mp3Files : public ::testing::Test
{
protected:
    // Encodes each fixture once for the whole suite. The process id in the folder name keeps two
    // runs at the same time from overwriting each other's files.
    static void SetUpTestSuite()
    {
        dir = fs::temp_directory_path() / ("cx-mp3-" + std::to_string (::getpid()));
        fs::create_directories (dir);
        for (const auto& f : kFixtures)
        {
            const auto wav = dir / (std::string (f.nombre) + ".src.wav");
            const auto mp3 = dir / (std::string (f.nombre) + ".mp3");
            // lame runs only if sox succeeded, so a nonzero result covers either tool failing or
            // being absent.
            const std::string s = "sox -n " + std::string (f.formato) + " -b 16 '" + wav.string() + "' " + f.senal + " vol 0.5 2>/dev/null && lame --quiet "
                                  + f.lame + " '" + wav.string() + "' '" + mp3.string() + "'";
            ASSERT_EQ (std::system (s.c_str()), 0) << s;
        }
    }
    static void TearDownTestSuite() { fs::remove_all (dir); }

    static fs::path mp3 (const Fixture& f) { return dir / (std::string (f.nombre) + ".mp3"); }
    static inline fs::path dir;
};

// Reads from frame 0 until the decoder returns 0, which is the only way out of the loop. The
// buffer has room for two channels; a mono read fills just the first n values, and the insert
// takes n times the channel count.
std::vector<int16_t> leerTodo (DecodificadorMp3& d, size_t bloque)
{
    std::vector<int16_t> todo, buf (bloque * 2);
    for (uint64_t pos = 0;;)
    {
        const size_t n = d.leer (pos, buf.data(), bloque);
        if (n == 0)
            break;
        todo.insert (todo.end(), buf.begin(), buf.begin() + long (n) * d.canales());
        pos += n;
    }
    return todo;
}
} // namespace

TEST (Mp3Sniff, TellsMpegFramesFromOtherContainers)
{
    struct Caso
    {
        std::vector<uint8_t> bytes;
        bool esperado;
    };
    // The sync byte sits at offset 1, so a match needs a scan that moves past the first byte.
    auto conCabeza = [] (uint8_t b1, uint8_t b2) { return std::vector<uint8_t> { 0, 0xFF, b1, b2, 0, 0 }; };
    // Well-formed frame headers stand at offsets 4 and 8, yet the answer must be no: the
    // container's signature decides before the scan.
    std::vector<uint8_t> riff { 'R', 'I', 'F', 'F', 0xFF, 0xFB, 0x90, 0x00, 0xFF, 0xFB, 0x90, 0x00 };
    std::vector<uint8_t> mp4 { 0, 0, 0, 0x18, 'f', 't', 'y', 'p', 0xFF, 0xFB, 0x90, 0x00 };
    // 11 bytes with "ftyp" at offset 4 go on to the header scan.
    std::vector<uint8_t> mp4Corto { 0xFF, 0xFB, 0x90, 0x00, 'f', 't', 'y', 'p', 0, 0, 0 };
    // A good header this far in must not be found, because the scan covers only the beginning of
    // the data.
    std::vector<uint8_t> lejos (5004, 0);
    lejos[5000] = 0xFF, lejos[5001] = 0xFB, lejos[5002] = 0x90;
    // 4092 is the last offset in 4096 bytes with a full four-byte header; one byte later, in the
    // next case, only three bytes are left and the answer turns to no.
    std::vector<uint8_t> ultimo (4096, 0);
    ultimo[4092] = 0xFF, ultimo[4093] = 0xFB, ultimo[4094] = 0x90;
    std::vector<uint8_t> pasado (4096, 0);
    pasado[4093] = 0xFF, pasado[4094] = 0xFB, pasado[4095] = 0x90;
    const Caso casos[] {
        { { 'I', 'D', '3' }, false },
        { { 'I', 'D', '3', 0x04 }, true },
        { riff, false },
        { mp4, false },
        { mp4Corto, true },
        { lejos, false },
        { ultimo, true },
        { pasado, false },
        { conCabeza (0xFB, 0x00), true },  // free format
        { conCabeza (0xFB, 0xF0), false }, // bitrate index 15
        { conCabeza (0xFB, 0x9C), false }, // sample-rate index 3
        { conCabeza (0xEB, 0x90), false }, // version bits 01
        { conCabeza (0xF9, 0x90), false }, // layer bits 00
    };
    for (size_t i = 0; i < std::size (casos); ++i)
        EXPECT_EQ (pareceMp3 (casos[i].bytes.data(), casos[i].bytes.size()), casos[i].esperado) << "case " << i;
    EXPECT_FALSE (pareceMp3 (nullptr, 10));
}

TEST (MemorySource, EndIsAValidPositionAndBeyondIsNot)
{
    const uint8_t datos[] { 1, 2, 3 };
    FuenteEnMemoria f (datos, 3);
    uint8_t b[4] {};
    EXPECT_EQ (f.leer (b, 4), 3u);
    EXPECT_TRUE (f.posicionar (1));
    EXPECT_EQ (f.leer (b, 1), 1u);
    EXPECT_EQ (b[0], 2);
    // Position 3 equals the size: it is accepted, and the read there gives 0 bytes.
    EXPECT_TRUE (f.posicionar (3));
    EXPECT_EQ (f.leer (b, 1), 0u);
    EXPECT_FALSE (f.posicionar (4));
    EXPECT_EQ (f.leer (b, 1), 0u); // position unchanged, still at the end
}

TEST_F (Mp3Files, MatchesTheReferenceDecoderWithinOneStep)
{
    for (const auto& f : kFixtures)
    {
        SCOPED_TRACE (f.nombre);
        const auto datos = leerArchivo (mp3 (f));
        FuenteEnMemoria fuente (datos.data(), datos.size());
        DecodificadorMp3 d;
        ASSERT_TRUE (d.abrir (fuente));
        EXPECT_EQ (d.tieneEtiquetaXing(), f.etiqueta);
        if (f.etiqueta)
        {
            EXPECT_EQ (d.largo(), f.fuenteFrames);
            // 1105 frames in all, the figure the truncated file and the metadata are checked
            // against further down.
            EXPECT_EQ (d.muestrasDescartadasAlInicio(), 576u + 529u);
        }
        else
            EXPECT_EQ (d.muestrasDescartadasAlInicio(), 0u);

        const auto ref = referencia (mp3 (f), dir / (std::string (f.nombre) + ".ref.wav"));
        const auto nuestro = leerTodo (d, 4096);
        // Must stop the test on a mismatch, since the loop below indexes both vectors by the
        // reference's size.
        ASSERT_EQ (nuestro.size(), ref.size());
        // The "cbr" file has 132300 frames of two channels, so 264600 samples.
        EXPECT_EQ (nuestro.size(), d.largo() * size_t (d.canales()));
        int peor = 0;
        for (size_t i = 0; i < ref.size(); ++i)
            peor = std::max (peor, std::abs (int (nuestro[i]) - int (ref[i])));
        EXPECT_LE (peor, 1);
    }
}

TEST_F (Mp3Files, SeeksGiveTheSamplesOfAStraightRead)
{
    std::mt19937 rng (7);
    for (const auto& f : kFixtures)
    {
        SCOPED_TRACE (f.nombre);
        const auto datos = leerArchivo (mp3 (f));
        FuenteEnMemoria fuente (datos.data(), datos.size());
        DecodificadorMp3 d;
        ASSERT_TRUE (d.abrir (fuente));
        const int ch = d.canales();
        // 1048576 frames is more than any fixture holds, so the first call already asks for the
        // whole file.
        const auto todo = leerTodo (d, 1 << 20);
        // Blocks of odd sizes read straight through give the same samples.
        d.abrir (fuente);
        EXPECT_EQ (leerTodo (d, 333), todo);

        std::vector<int16_t> buf (2000 * 2);
        for (int k = 0; k < 12; ++k)
        {
            // Both ends of the distribution are included, so the last frame can be drawn but the
            // end itself cannot; that is checked after the loop.
            const uint64_t pos = std::uniform_int_distribution<uint64_t> (0, d.largo() - 1) (rng);
            const size_t n = d.leer (pos, buf.data(), 2000);
            // Near the end the read is short: 500 frames before it, a request for 2000 returns
            // 500.
            ASSERT_EQ (n, std::min<uint64_t> (2000, d.largo() - pos));
            int peor = 0;
            // The seek position is in frames: frame 1000 of a stereo file starts at sample 2000 of
            // the straight read.
            for (size_t i = 0; i < n * size_t (ch); ++i)
                peor = std::max (peor, std::abs (int (buf[i]) - int (todo[size_t (pos) * size_t (ch) + i])));
            ASSERT_LE (peor, f.tramoTrasSalto) << "seek to " << pos;
        }
        EXPECT_EQ (d.leer (d.largo(), buf.data(), 10), 0u);
        d.cerrar();
        EXPECT_EQ (d.largo(), 0u);
        EXPECT_EQ (d.sampleRate(), 0);
        EXPECT_EQ (d.leer (0, buf.data(), 10), 0u);
    }
}

TEST_F (Mp3Files, ATruncatedTaggedFileKeepsItsTrimAndReadsWhatIsThere)
{
    auto datos = leerArchivo (mp3 (kFixtures[0]));
    // Two thirds of the bytes at a constant bitrate hold about 88200 of the 132300 frames, hence
    // the bounds of 80000 and 100000 below. Frame 120000 is then inside the declared length but
    // beyond the data.
    datos.resize (datos.size() * 2 / 3);
    FuenteEnMemoria fuente (datos.data(), datos.size());
    DecodificadorMp3 d;
    ASSERT_TRUE (d.abrir (fuente));
    EXPECT_EQ (d.largo(), 132300u); // from the tag: no scan
    EXPECT_EQ (d.muestrasDescartadasAlInicio(), 1105u);
    const auto todo = leerTodo (d, 4096);
    EXPECT_GT (todo.size(), 2u * 80000);
    EXPECT_LT (todo.size(), 2u * 100000);
    std::vector<int16_t> buf (2 * 100);
    EXPECT_EQ (d.leer (120000, buf.data(), 100), 0u); // past the data: nothing, no crash
}

// The 8000 Hz mono file is followed directly by a 44100 Hz stereo one. Length and samples must
// equal those of the mono file alone, so neither the count nor the decoding may run into the
// second part.
TEST_F (Mp3Files, AChangeOfRateOrChannelsEndsTheStream)
{
    const auto mono = leerArchivo (mp3 (kFixtures[std::size (kFixtures) - 1]));
    auto pegado = mono;
    const auto estereo = leerArchivo (mp3 (kFixtures[0]));
    pegado.insert (pegado.end(), estereo.begin(), estereo.end());
    FuenteEnMemoria solo (mono.data(), mono.size()), ambos (pegado.data(), pegado.size());
    DecodificadorMp3 a, b;
    ASSERT_TRUE (a.abrir (solo));
    ASSERT_TRUE (b.abrir (ambos));
    EXPECT_EQ (b.canales(), 1);
    EXPECT_EQ (b.largo(), a.largo());
    EXPECT_EQ (leerTodo (b, 4096), leerTodo (a, 4096));
}

TEST (Mp3Decoder, RefusesBytesThatOnlyLookLikeMp3)
{
    std::vector<uint8_t> ruido (200000);
    std::mt19937 rng (3);
    for (auto& b : ruido)
        b = uint8_t (rng());
    // A valid header in front of the noise gets it through the sniffing, which leaves the refusal
    // to opening the decoder.
    ruido[0] = 0xFF, ruido[1] = 0xFB, ruido[2] = 0x90, ruido[3] = 0x00;
    ASSERT_TRUE (pareceMp3 (ruido.data(), ruido.size()));
    FuenteEnMemoria fuente (ruido.data(), ruido.size());
    DecodificadorMp3 d;
    EXPECT_FALSE (d.abrir (fuente));
    EXPECT_FALSE (d.estaAbierto());
}

TEST_F (Mp3Files, FormatManagerReadsMp3StemsThroughTheProgramsReader)
{
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    const juce::File archivo (mp3 (kFixtures[0]).string());
    std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (archivo));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->getFormatName(), "MP3 (Corvantix core)");
    EXPECT_EQ (r->lengthInSamples, 132300);
    EXPECT_EQ (r->metadataValues["mp3.gapless"], "1");
    EXPECT_EQ (r->metadataValues["mp3.descartadasAlInicio"], "1105");
    EXPECT_EQ (r->metadataValues["mp3.kbps"], "128");

    // 1000 frames from 100 before the end: 100 decoded, then silence, and true.
    juce::AudioBuffer<float> buf (2, 1000);
    buf.clear();
    ASSERT_TRUE (r->read (&buf, 0, 1000, r->lengthInSamples - 100, true, true));
    EXPECT_GT (buf.getMagnitude (0, 0, 100), 0.0f);
    EXPECT_EQ (buf.getMagnitude (100, 900), 0.0f);

    // A WAV file named .mp3 is not taken by the MP3 reader.
    const juce::File falso (dir.string() + "/wav-inside.mp3");
    fs::copy_file (dir / "cbr.src.wav", falso.getFullPathName().toStdString(), fs::copy_options::overwrite_existing);
    std::unique_ptr<juce::AudioFormatReader> w (formats.createReaderFor (falso));
    // No reader at all is also a pass. The null check comes first because the name is asked of the
    // reader.
    EXPECT_TRUE (w == nullptr || w->getFormatName() != "MP3 (Corvantix core)");
}

TEST_F (Mp3Files, MonoFillsEveryDestinationChannelAtFullScale)
{
    const auto datos = leerArchivo (mp3 (kFixtures[std::size (kFixtures) - 1])); // the mono one
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> r (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (datos.data(), datos.size(), false)));
    ASSERT_NE (r, nullptr);
    ASSERT_EQ (r->numChannels, 1u);
    DecodificadorMp3 d;
    FuenteEnMemoria fuente (datos.data(), datos.size());
    ASSERT_TRUE (d.abrir (fuente));
    std::vector<int16_t> ref (512);
    ASSERT_EQ (d.leer (1000, ref.data(), 512), 512u);

    std::vector<int> a (512), b (512);
    int* destinos[] { a.data(), b.data() };
    // A request for zero frames returns false, even with valid destinations.
    EXPECT_FALSE (r->readSamples (destinos, 2, 0, 1000, 0));
    // Calling readSamples directly, not read, makes filling the second destination the reader's
    // own work.
    ASSERT_TRUE (r->readSamples (destinos, 2, 0, 1000, 512));
    for (size_t i = 0; i < 512; ++i)
    {
        // Samples come left-justified in 32 bits: 1000 becomes 65536000, and -32768 becomes the
        // lowest int exactly.
        ASSERT_EQ (a[i], int (ref[i]) * 65536);
        ASSERT_EQ (b[i], a[i]);
    }
}

} // namespace mp3decoder
