/*
 * Feeds packets to an Ogg Opus writer and checks the pages it hands to its sink, first from the
 * header bytes and then with opusinfo and opusdec. A writer takes packets with their frame counts,
 * then one closing call with the true length in frames. Most tests use filler packets and a sink
 * that keeps the pages in memory; the last one encodes a real signal to a file. Once the writer
 * has failed or finished, later calls must fail too.
 */
#include "media/CodecOpus.h"
#include "media/EscritorOggOpus.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace corvantix::audio;

namespace
{
// The fields of an Ogg page header that the tests compare. In tipo, 2 marks the first page of the
// stream and 4 the last; segmentos counts the lacing values.
struct Pagina { int tipo; int64_t granulo; uint32_t secuencia; size_t bytes; int segmentos; };

/** Keeps every page and reads its header back. */
struct Paginas
{
    std::vector<std::vector<uint8_t>> lista;
    // Index of the page to refuse; -1 matches no page, so all are accepted.
    int rechazarEn = -1;
    // The returned function holds a pointer to this object, which must stay in place for as long
    // as the writer uses it.
    EscritorOggOpus::Sumidero sumidero()
    {
        return [this] (const uint8_t* p, size_t n) {
            // The count is compared before the page is stored, so it equals the index of the
            // arriving page. A refused page is not kept.
            if ((int) lista.size() == rechazarEn)
                return false;
            lista.emplace_back (p, p + n);
            return true;
        };
    }
    // Reads the header at its fixed offsets; i must be the index of a stored page.
    Pagina en (size_t i) const
    {
        const auto& b = lista[i];
        // The granule position is little-endian in bytes 6 to 13, so it is built from the highest
        // byte down: 39 01 followed by zeros gives 313.
        int64_t g = 0;
        for (int k = 7; k >= 0; --k)
            g = (g << 8) | b[size_t (6 + k)];
        const uint32_t s = uint32_t (b[18]) | uint32_t (b[19]) << 8 | uint32_t (b[20]) << 16 | uint32_t (b[21]) << 24;
        return { b[5], g, s, b.size(), b[26] };
    }
};

// Filler content: the checks depend on the packet's size and the frame count given with it.
std::vector<uint8_t> paquete (size_t n) { return std::vector<uint8_t> (n, 0x5a); }
} // namespace

TEST (OggOpusWriter, PageLayoutFollowsThePackets)
{
    {
        Paginas p;
        EscritorOggOpus w (2, 312, 77, p.sumidero());
        const auto uno = paquete (40);
        ASSERT_TRUE (w.agregarPaquete (uno.data(), uno.size(), 960));
        ASSERT_TRUE (w.terminar (1));
        ASSERT_EQ (p.lista.size(), 3u);
        // 27 bytes of page header, one lacing value and the 19 bytes of OpusHead. The body
        // therefore starts at 28, where the name is looked for below.
        EXPECT_EQ (p.en (0).bytes, 47u);
        EXPECT_EQ (p.en (0).tipo, 2);
        EXPECT_EQ (std::string (p.lista[0].begin() + 28, p.lista[0].begin() + 36), "OpusHead");
        EXPECT_EQ (p.en (1).bytes, 53u);
        EXPECT_EQ (p.en (1).tipo, 0);
        EXPECT_EQ (p.en (2).tipo, 4);
        // Pre-skip 312 plus a length of 1, although the packet carries 960 frames: the last page's
        // position is what cuts off the surplus.
        EXPECT_EQ (p.en (2).granulo, 313);
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ (p.en (i).secuencia, i);
    }
    {
        Paginas p;
        EscritorOggOpus w (1, 0, 1, p.sumidero());
        // A 240-byte packet takes one lacing value, so segments equal packets here. 120 packets
        // fill pages of 50, 50 and 20 behind the two header pages, and 50 times 960 gives the
        // 48000 expected on the first of them.
        const auto q = paquete (240);
        for (int i = 0; i < 120; ++i)
            ASSERT_TRUE (w.agregarPaquete (q.data(), q.size(), 960));
        ASSERT_TRUE (w.terminar (120 * 960));
        ASSERT_EQ (p.lista.size(), 5u);
        EXPECT_EQ (p.en (2).granulo, 48000);
        EXPECT_EQ (p.en (3).granulo, 96000);
        EXPECT_EQ (p.en (2).segmentos, 50);
        EXPECT_EQ (p.en (4).segmentos, 20);
        EXPECT_EQ (p.en (4).tipo, 4);
    }
    {
        Paginas p;
        EscritorOggOpus w (2, 0, 1, p.sumidero());
        // A page holds at most 255 lacing values. 65024 bytes take 254 values of 255 and one of
        // 254, which just fits; 65025 is 255 times 255 and needs a closing 0, a 256th value.
        const auto justo = paquete (255), mayor = paquete (65024), demasiado = paquete (65025);
        ASSERT_TRUE (w.agregarPaquete (justo.data(), justo.size(), 960));
        ASSERT_TRUE (w.agregarPaquete (mayor.data(), mayor.size(), 960));
        EXPECT_EQ (p.en (2).segmentos, 2); // 255 takes (255, 0), flushed before the large one
        EXPECT_FALSE (w.agregarPaquete (demasiado.data(), demasiado.size(), 960));
        EXPECT_EQ (w.error(), "ogg: paquete demasiado grande para una página");
    }
}

TEST (OggOpusWriter, ErrorsFreezeTheWriter)
{
    const auto q = paquete (100);
    struct Caso { const char* nombre; int canales; int64_t largo; const char* error; };
    // One packet of 960 frames with no pre-skip allows lengths from 1 to 960, so 961 and 0 are the
    // nearest wrong values on either side.
    for (const auto& c : { Caso { "length beyond the packets", 2, 961, "ogg: el largo no coincide con los paquetes escritos" },
                           Caso { "zero length", 2, 0, "ogg: el largo no coincide con los paquetes escritos" } })
    {
        SCOPED_TRACE (c.nombre);
        Paginas p;
        EscritorOggOpus w (c.canales, 0, 1, p.sumidero());
        ASSERT_TRUE (w.agregarPaquete (q.data(), q.size(), 960));
        EXPECT_FALSE (w.terminar (c.largo));
        EXPECT_EQ (w.error(), c.error);
    }
    Paginas vacia;
    EscritorOggOpus sinAudio (2, 0, 1, vacia.sumidero());
    EXPECT_FALSE (sinAudio.terminar (10));
    EXPECT_EQ (sinAudio.error(), "ogg: sin audio");

    Paginas fin;
    EscritorOggOpus terminado (2, 0, 1, fin.sumidero());
    ASSERT_TRUE (terminado.agregarPaquete (q.data(), q.size(), 960));
    ASSERT_TRUE (terminado.terminar (960));
    EXPECT_FALSE (terminado.agregarPaquete (q.data(), q.size(), 960));
    EXPECT_EQ (terminado.error(), "ogg: el flujo ya terminó");

    Paginas rechazo;
    // The first page is accepted and the second refused, which must already show as a failure of
    // the first packet.
    rechazo.rechazarEn = 1;
    EscritorOggOpus w (2, 0, 1, rechazo.sumidero());
    EXPECT_FALSE (w.agregarPaquete (q.data(), q.size(), 960));
    EXPECT_EQ (w.error(), "ogg: no se pudo escribir la página");
    // The sink accepts pages again, but the writer must keep its first error and not go on with a
    // stream that lacks a page.
    rechazo.rechazarEn = -1;
    EXPECT_FALSE (w.agregarPaquete (q.data(), q.size(), 960));
    EXPECT_FALSE (w.terminar (960));
    EXPECT_EQ (w.error(), "ogg: no se pudo escribir la página");

    Paginas tres;
    // The constructor reports nothing itself; a bad channel count shows up when the first packet
    // is added.
    EscritorOggOpus canales (3, 0, 1, tres.sumidero());
    EXPECT_FALSE (canales.agregarPaquete (q.data(), q.size(), 960));
    EXPECT_EQ (canales.error(), "ogg: canales fuera de 1 o 2");
}

TEST (OggOpusWriter, StandardToolsReadTheStreamToItsLength)
{
    if (! toolExists ("opusinfo") || ! toolExists ("opusdec"))
        GTEST_SKIP() << "opus-tools are not installed";
    const auto dir = uniqueTempFolder ("cx-ogg");
    dir.createDirectory();
    for (const int canales : { 1, 2 })
    {
        SCOPED_TRACE (canales);
        // Opus packets last a multiple of 120 frames at 48 kHz and 48123 is not one, so the
        // stream's end falls inside a packet and has to be trimmed.
        constexpr int64_t largo = 48000 + 123;
        std::vector<float> pcm ((size_t) (largo * canales));
        for (int64_t i = 0; i < largo; ++i)
            for (int c = 0; c < canales; ++c)
                pcm[(size_t) (i * canales + c)] = 0.3f * std::sin (0.05f * (float) i * float (c + 1));
        const auto archivo = dir.getChildFile ("t" + juce::String (canales) + ".opus");
        juce::FileOutputStream out (archivo);
        ASSERT_TRUE (out.openedOk());
        CodificadorOpusPorTrozos enc;
        ASSERT_TRUE (enc.empezar (canales, 96000));
        std::unique_ptr<EscritorOggOpus> w;
        // The writer is created when the first packet arrives, so the pre-skip is asked of an
        // encoder that has already started. The same function serves both encoder calls below, and
        // the writer lives on between them.
        const SumideroDePaquetes aOgg = [&] (const uint8_t* p, int n) {
            if (w == nullptr)
                w = std::make_unique<EscritorOggOpus> (canales, enc.preSkip(), 4242u,
                                                       [&] (const uint8_t* b, size_t k) { return out.write (b, k); });
            return w->agregarPaquete (p, (size_t) n, kOpusCuadro);
        };
        ASSERT_TRUE (enc.agregar (pcm.data(), largo, aOgg));
        // Ending the encoder can still deliver packets, so it has to come before the writer is
        // closed with the true length.
        ASSERT_TRUE (enc.terminar (aOgg));
        ASSERT_NE (w, nullptr);
        ASSERT_TRUE (w->terminar (largo)) << w->error();
        // The stream is still open when the tools read the file, so buffered bytes must be on disk
        // first.
        out.flush();
        const auto info = runTool ({ "opusinfo", archivo.getFullPathName() });
        EXPECT_EQ (info.exitCode, 0) << info.output;
        EXPECT_FALSE (info.output.containsIgnoreCase ("warning")) << info.output;
        const auto wav = archivo.withFileExtension ("wav");
        // Decoding at 48000 Hz avoids resampling, so the WAV length can be compared frame for
        // frame.
        ASSERT_EQ (runTool ({ "opusdec", "--quiet", "--rate", "48000", "--force-wav", archivo.getFullPathName(), wav.getFullPathName() }).exitCode, 0);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> r (format.createReaderFor (new juce::FileInputStream (wav), true));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->lengthInSamples, largo);
        EXPECT_EQ ((int) r->numChannels, canales);
    }
    dir.deleteRecursively();
}
