/*
 * Runs generated tones through the Opus pad path: the chunked or one-shot encoder makes packets,
 * the container writer wraps them, and the header check, sample locator, reader and JUCE format
 * are tried on the resulting bytes. The chunked encoder needs empezar, then agregar, then
 * terminar, and the tests pin the error text it gives when that order is broken. Lengths are
 * counted in frames at 48 kHz, 960 to a packet, and playback positions are shifted by the
 * encoder's pre-skip.
 */
#include "media/AppAudioFormats.h"
#include "media/ContenedorOpus.h"
#include "media/OpusPadAudioFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace corvantix::audio;

namespace
{
// Interleaved tone at 48 kHz in which channel c runs at (c + 1) times hz. With the default, stereo
// is 440 Hz on the left and 880 Hz on the right, so swapped channels would show.
std::vector<float> seno (int64_t cuadros, int canales, float hz = 440.0f)
{
    std::vector<float> v (size_t (cuadros * canales));
    for (int64_t i = 0; i < cuadros; ++i)
        for (int c = 0; c < canales; ++c)
            v[size_t (i * canales + c)] = 0.4f * std::sin (6.2831853f * hz * float (c + 1) * float (i) / 48000.0f);
    return v;
}

// Keeps packets in arrival order and can refuse one. The sink holds a pointer to this object, so
// the object must stay alive and in place while an encoder may call it.
struct Paquetes
{
    std::vector<std::vector<uint8_t>> lista;
    int rechazarEn = -1; // refuse this 0-based packet
    SumideroDePaquetes sumidero()
    {
        return [this] (const uint8_t* p, int n) {
            // The number already stored is the index of the packet arriving: rechazarEn = 2 keeps
            // packets 0 and 1 and refuses the third. The default -1 matches none.
            if (int (lista.size()) == rechazarEn)
                return false;
            lista.emplace_back (p, p + n);
            return true;
        };
    }
};

std::vector<uint8_t> padDePrueba (int64_t cuadros = 48000, int canales = 2)
{
    return escribirContenedor (codificarOpus (seno (cuadros, canales), canales, 96000));
}
} // namespace

TEST (OpusEncoder, PacketCountsCoverInputAndLookahead)
{
    for (const int64_t entrada : { int64_t (960), int64_t (1), int64_t (4321) })
    {
        SCOPED_TRACE (entrada);
        CodificadorOpusPorTrozos enc;
        Paquetes p;
        ASSERT_TRUE (enc.empezar (2, 64000));
        const auto pcm = seno (entrada, 2);
        ASSERT_TRUE (enc.agregar (pcm.data(), entrada, p.sumidero()));
        EXPECT_EQ (int64_t (p.lista.size()), entrada / 960);
        ASSERT_TRUE (enc.terminar (p.sumidero()));
        // Rounds up to whole packets, since the encoder's delay pushes the last input frames
        // later. With a pre-skip of 312, 4321 + 312 = 4633 frames need 5 packets, 4 of them
        // already given by agregar.
        EXPECT_EQ (int64_t (p.lista.size()), (entrada + enc.preSkip() + 959) / 960);
        EXPECT_EQ (enc.cuadrosRecibidos(), entrada);
        EXPECT_GT (enc.bytesPorPaquete(), 0);
        for (const auto& q : p.lista)
            EXPECT_EQ (int (q.size()), enc.bytesPorPaquete());
        EXPECT_FALSE (enc.agregar (pcm.data(), 1, p.sumidero()));
        EXPECT_EQ (enc.error(), "el codificador ya termino");
    }
}

TEST (OpusEncoder, PiecesOfAnySizeGiveTheSamePackets)
{
    const auto pcm = seno (20000, 2);
    // Pieces of 1 and 959 frames cannot fill a packet in one call and 5000 spans several, so
    // leftovers must carry over. The last piece is cut to what remains: twenty of 959 cover 19180
    // frames, leaving 820.
    auto codificarEnTrozos = [&] (int64_t trozo) {
        CodificadorOpusPorTrozos enc;
        Paquetes p;
        EXPECT_TRUE (enc.empezar (2, 64000));
        for (int64_t i = 0; i < 20000; i += trozo)
            EXPECT_TRUE (enc.agregar (pcm.data() + i * 2, std::min<int64_t> (trozo, 20000 - i), p.sumidero()));
        EXPECT_TRUE (enc.terminar (p.sumidero()));
        return p.lista;
    };
    const auto entero = codificarEnTrozos (20000);
    for (const int64_t trozo : { 1, 959, 5000 })
        EXPECT_EQ (codificarEnTrozos (trozo), entero) << trozo;
}

TEST (OpusEncoder, FailuresKeepTheirFirstText)
{
    CodificadorOpusPorTrozos enc;
    Paquetes p;
    const float x = 0.0f;
    EXPECT_FALSE (enc.agregar (&x, 1, p.sumidero()));
    EXPECT_EQ (enc.error(), "el codificador no empezo");
    EXPECT_FALSE (enc.empezar (3, 64000));
    EXPECT_EQ (enc.error(), "canales debe ser 1 o 2");

    ASSERT_TRUE (enc.empezar (1, 64000));
    EXPECT_TRUE (enc.agregar (nullptr, 0, p.sumidero()));
    EXPECT_FALSE (enc.agregar (&x, -1, p.sumidero()));
    EXPECT_EQ (enc.error(), "muestras invalidas");
    // The failed agregar sticks: terminar fails as well and the first text stays, until another
    // empezar clears it.
    EXPECT_FALSE (enc.terminar (p.sumidero()));
    EXPECT_EQ (enc.error(), "muestras invalidas");

    ASSERT_TRUE (enc.empezar (1, 64000));
    EXPECT_FALSE (enc.terminar (p.sumidero()));
    EXPECT_EQ (enc.error(), "pcm vacio");

    Paquetes rechazo;
    rechazo.rechazarEn = 2;
    ASSERT_TRUE (enc.empezar (1, 64000));
    const auto pcm = seno (960 * 5, 1);
    EXPECT_FALSE (enc.agregar (pcm.data(), 960 * 5, rechazo.sumidero()));
    EXPECT_EQ (enc.error(), "no se pudo guardar el cuadro 2");
    EXPECT_EQ (enc.bytesPorPaquete(), 0);

    // empezar should pass and agregar fail on the empty sink. The text about frame 0 shows that
    // storing failed, not starting.
    EXPECT_FALSE (enc.empezar (1, 64000) && enc.agregar (pcm.data(), 960, SumideroDePaquetes {}));
    EXPECT_EQ (enc.error(), "no se pudo guardar el cuadro 0");
}

TEST (OpusEncoder, OneShotRoundTrip)
{
    EXPECT_EQ (codificarOpus (std::vector<float> (10), 3, 64000).error, "canales debe ser 1 o 2");
    EXPECT_EQ (codificarOpus ({}, 2, 64000).error, "pcm vacio");
    EXPECT_EQ (codificarOpus (std::vector<float> (7, 0.1f), 2, 64000).cuadros, 3);

    const auto pcm = seno (48000, 2);
    const auto c = codificarOpus (pcm, 2, 128000);
    ASSERT_TRUE (c.error.empty());
    const auto dec = decodificarOpus (c);
    ASSERT_EQ (dec.size(), pcm.size());
    double err = 0, senal = 0;
    // Skips the first 4800 floats (50 ms of stereo), where the codec is still settling. Above 20
    // dB the error has less than a hundredth of the signal's energy; leaving in a pre-skip of 312
    // frames would shift 440 Hz by nearly three cycles and fail.
    for (size_t i = 4800; i < pcm.size(); ++i)
        err += (dec[i] - pcm[i]) * (dec[i] - pcm[i]), senal += pcm[i] * pcm[i];
    EXPECT_GT (10 * std::log10 (senal / err), 20.0); // aligned: the pre-skip is removed

    auto sinTamano = c;
    sinTamano.bytesPorPaquete = 0;
    EXPECT_TRUE (decodificarOpus (sinTamano).empty());
    EXPECT_EQ (bytesPorSegundo (240), 12000);
    EXPECT_EQ (bytesPorSegundo (0), 0);
    EXPECT_EQ (bytesPorSegundo (-5), 0);
}

TEST (PadContainer, HeaderChecksInOrder)
{
    const auto bueno = padDePrueba();
    const int64_t tam = int64_t (bueno.size());
    // Damages a copy of the good container at one offset and returns the error. Fields are
    // little-endian: 0x44, 0xAC at 12 reads as 0xAC44, or 44100, and 0xE0, 0x01 at 10 as 480.
    auto con = [&] (size_t en, std::vector<uint8_t> bytes) {
        auto v = bueno;
        std::copy (bytes.begin(), bytes.end(), v.begin() + long (en));
        return leerEncabezado (v.data(), v.size(), tam).error;
    };
    EXPECT_EQ (leerEncabezado (bueno.data(), 35, tam).error, "encabezado incompleto");
    EXPECT_EQ (con (0, { 'C', 'X', 'O', 'Q' }), "no es un contenedor CXOP");
    EXPECT_EQ (con (4, { 2, 0 }), "version 2 desconocida (esta app lee 1)");
    EXPECT_EQ (con (6, { 35, 0 }), "encabezado declara 35 bytes");
    EXPECT_EQ (con (6, { 40, 0 }), "");
    EXPECT_EQ (con (8, { 3, 0 }), "canales invalidos: 3");
    EXPECT_EQ (con (12, { 0x44, 0xAC, 0, 0 }), "frecuencia 44100 (se esperaba 48000)");
    EXPECT_EQ (con (10, { 0xE0, 0x01 }), "cuadro de 480 muestras (se esperaba 960)");
    EXPECT_EQ (con (16, { 0, 0, 0, 0x80 }), "encabezado vacio o incoherente");
    EXPECT_EQ (con (20, { 0, 0, 0, 0 }), "encabezado vacio o incoherente");
    EXPECT_EQ (con (24, { 0, 0, 0, 0, 0, 0, 0, 0 }), "encabezado vacio o incoherente");
    // Pre-skip and length must fit in the packets: a negative pre-skip read before the decoded
    // frame, and a length near 2^63 overflowed the position it is added to.
    EXPECT_EQ (con (32, { 0xFF, 0xFF, 0xFF, 0xFF }), "pre-skip invalido: -1");
    EXPECT_EQ (con (32, { 0x60, 0x79, 0xFE, 0xFF }), "pre-skip invalido: -100000");
    {
        const auto e = leerEncabezado (bueno.data(), bueno.size(), tam).encabezado;
        // The frames left for sound once the pre-skip is dropped: 51 packets with a pre-skip of
        // 312 hold 51 * 960 - 312 = 48648. That length must pass and one more must not.
        const int64_t cabe = int64_t (e.paquetes) * 960 - e.preSkip;
        auto largo = [&] (int64_t v) {
            std::vector<uint8_t> b (8);
            for (int i = 0; i < 8; ++i)
                b[size_t (i)] = uint8_t (uint64_t (v) >> (8 * i));
            return con (24, b);
        };
        EXPECT_EQ (largo (cabe), "");
        EXPECT_EQ (largo (cabe + 1), "largo de " + std::to_string (cabe + 1) + " muestras no cabe en " + std::to_string (e.paquetes) + " paquetes");
        EXPECT_NE (largo (INT64_MAX), "");
        // A pre-skip as long as everything decoded would leave nothing to play, so the limit
        // itself is refused.
        const auto preSkipDeTodo = con (32, { uint8_t (e.paquetes * 960), uint8_t ((e.paquetes * 960) >> 8), uint8_t ((e.paquetes * 960) >> 16), 0 });
        EXPECT_EQ (preSkipDeTodo, "pre-skip invalido: " + std::to_string (e.paquetes * 960));
    }
    // Version is checked before channels: only the first failure is named.
    auto dos = bueno;
    dos[4] = 2, dos[8] = 3;
    EXPECT_EQ (leerEncabezado (dos.data(), dos.size(), tam).error, "version 2 desconocida (esta app lee 1)");

    EXPECT_EQ (leerEncabezado (bueno.data(), bueno.size(), tam - 1).error,
               "archivo incompleto: " + std::to_string (tam - 1) + " de " + std::to_string (tam) + " bytes");
    EXPECT_EQ (leerEncabezado (bueno.data(), bueno.size(), tam + 1).error, "");
}

TEST (PadContainer, LocatesSamplesWithWarmUp)
{
    EncabezadoOpus e;
    e.cuadrosPorPaquete = 960, e.bytesPorPaquete = 240, e.preSkip = 312;
    auto u = ubicarMuestra (e, 0);
    EXPECT_EQ (u.paquete, 0);
    EXPECT_EQ (u.cuadroEnPaquete, 312);
    EXPECT_EQ (u.paquetesPrevios, 0);
    EXPECT_EQ (u.offsetBytes, 36);
    // 10000 + 312 = 10312, which is packet 10 (from 9600) plus 712 frames. The byte offset points
    // at packet 6, where the four warm-up packets begin, and not at packet 10. Sample 0 has no
    // earlier packets to warm up with.
    u = ubicarMuestra (e, 10000);
    EXPECT_EQ (u.paquete, 10);
    EXPECT_EQ (u.cuadroEnPaquete, 712);
    EXPECT_EQ (u.paquetesPrevios, 4);
    EXPECT_EQ (u.offsetBytes, 36 + 6 * 240);
    EXPECT_EQ (ubicarMuestra (e, -50).cuadroEnPaquete, 312);
}

TEST (PadContainer, ReaderGivesTheOneShotDecodeAndDecodesEachPacketOnce)
{
    const auto pcm = seno (30000, 2);
    const auto c = codificarOpus (pcm, 2, 96000);
    const auto archivo = escribirContenedor (c);
    const auto ref = decodificarOpus (c);
    FuenteEnMemoria fuente (archivo.data(), archivo.size());
    LectorOpus lector;
    ASSERT_TRUE (lector.abrir (fuente, int64_t (archivo.size()))) << lector.error();
    EXPECT_EQ (lector.encabezado().largo, 30000);

    std::vector<float> todo (30000 * 2);
    // Blocks of 100 do not divide 960, so some reads cross a packet boundary. The packet decoded
    // by one read must be kept for the next, or the decode count below would exceed the packet
    // count.
    for (int64_t pos = 0; pos < 30000; pos += 100)
        ASSERT_EQ (lector.leer (pos, todo.data() + pos * 2, 100), 100u);
    EXPECT_EQ (todo, ref);
    EXPECT_EQ (lector.decodificados(), int64_t (c.paquetes.size()));

    // The first 10 frames, then the last 10: a jump decodes four packets of warm-up first.
    std::vector<float> buf (20);
    ASSERT_TRUE (lector.abrir (fuente, int64_t (archivo.size())));
    ASSERT_EQ (lector.leer (0, buf.data(), 10), 10u);
    const auto antes = lector.decodificados();
    ASSERT_EQ (lector.leer (29990, buf.data(), 10), 10u);
    // Packets touched by the ten frames. With a pre-skip of 312 they are frames 30302 to 30311,
    // inside packet 31, so the jump costs 4 + 1 decodes.
    const int64_t s = 29990 + c.preSkip, primero = s / 960, ultimo = (s + 9) / 960;
    EXPECT_EQ (lector.decodificados() - antes, 4 + (ultimo - primero + 1));
    // Close rather than equal: after the jump the decoder has four packets of history instead of
    // the whole stream.
    EXPECT_LT (std::abs (buf[0] - ref[29990 * 2]), 0.05f);
    EXPECT_EQ (lector.leer (30000, buf.data(), 10), 0u);
}

TEST (PadContainer, DamagedFilesAreRefusedOrReadSafely)
{
    const auto bueno = padDePrueba (9600, 1);
    LectorOpus lector;
    {
        std::vector<uint8_t> corto (bueno.begin(), bueno.end() - 1);
        FuenteEnMemoria f (corto.data(), corto.size());
        EXPECT_FALSE (lector.abrir (f, int64_t (corto.size())));
        EXPECT_EQ (lector.error().rfind ("archivo incompleto: ", 0), 0u) << lector.error();
        EXPECT_EQ (lector.leer (0, std::vector<float> (10).data(), 10), 0u);
    }
    // Every header byte flipped: refused with a text, or (fields that stay coherent) read
    // without stepping outside the file.
    std::mt19937 rng (11);
    std::vector<float> salida (20000 * 2);
    // The first 288 rounds flip one bit each across the 36 header bytes. The other 112 overwrite
    // four bytes anywhere and then cut the file to a random length, possibly zero. The fixed seed
    // repeats the same damage on each run.
    for (int ronda = 0; ronda < 400; ++ronda)
    {
        auto v = bueno;
        if (ronda < 36 * 8)
            v[size_t (ronda / 8)] ^= uint8_t (1 << (ronda % 8));
        else
        {
            for (int k = 0; k < 4; ++k)
                v[rng() % v.size()] = uint8_t (rng());
            v.resize (rng() % (v.size() + 1));
        }
        FuenteEnMemoria f (v.data(), v.size());
        if (! lector.abrir (f, int64_t (v.size())))
        {
            EXPECT_FALSE (lector.error().empty());
            continue;
        }
        // A damaged length can be huge, so it is capped to the output buffer. That buffer has room
        // for two channels because random damage may turn this mono pad into stereo.
        const auto largo = std::min<int64_t> (lector.encabezado().largo, 20000);
        lector.leer (0, salida.data(), size_t (largo));
        lector.leer (largo / 2, salida.data(), 100);
    }
}

TEST (PadContainer, SignatureNames)
{
    // RIFF also opens other kinds of file, so WAVE must follow at byte 8: an AVI header gets no
    // name, and neither does one cut after 11 bytes.
    auto firma = [] (std::vector<uint8_t> v) { return formatoPorFirma (v.data(), v.size()); };
    EXPECT_EQ (firma ({ 'f', 'L', 'a', 'C' }), "flac");
    EXPECT_EQ (firma ({ 'C', 'X', 'O', 'P' }), "cxop");
    EXPECT_EQ (firma ({ 'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E' }), "wav");
    EXPECT_EQ (firma ({ 'R', 'I', 'F', 'F', 1, 2, 3, 4, 'A', 'V', 'I', ' ' }), "");
    EXPECT_EQ (firma ({ 'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V' }), "");
    EXPECT_EQ (firma ({ 'I', 'D', '3' }), "mp3");
    EXPECT_EQ (firma ({ 0xFF, 0xFB }), "mp3");
    EXPECT_EQ (firma ({ 'O', 'g', 'g', 'S' }), "");
    EXPECT_EQ (formatoPorFirma (nullptr, 4), "");
}

TEST (PadContainer, FormatManagerOpensPadsAndRefusesBadOnes)
{
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    const auto bueno = padDePrueba (4800, 2);
    std::unique_ptr<juce::AudioFormatReader> r (
        formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bueno.data(), bueno.size(), false)));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->getFormatName(), "Opus (Corvantix pads)");
    EXPECT_EQ (r->sampleRate, 48000.0);
    EXPECT_EQ (r->lengthInSamples, 4800);
    EXPECT_TRUE (r->usesFloatingPointData);
    juce::AudioBuffer<float> buf (2, 1000);
    ASSERT_TRUE (r->read (&buf, 0, 1000, 4800 - 100, true, true));
    EXPECT_GT (buf.getMagnitude (0, 0, 100), 0.0f);
    EXPECT_EQ (buf.getMagnitude (100, 900), 0.0f);

    corvantix::OpusPadAudioFormat pad;
    auto* corto = new juce::MemoryInputStream ("CXO", 3, false);
    EXPECT_EQ (pad.createReaderFor (corto, false), nullptr);
    delete corto; // kept: the caller did not ask for it to go
    auto roto = bueno;
    roto[4] = 9;
    auto* malo = new juce::MemoryInputStream (roto.data(), roto.size(), false);
    EXPECT_EQ (pad.createReaderFor (malo, false), nullptr);
    delete malo;
    // With true the format deletes the stream it refuses, so nothing is deleted here; in the two
    // cases above the caller still owned it.
    EXPECT_EQ (pad.createReaderFor (new juce::MemoryInputStream (roto.data(), roto.size(), false), true), nullptr);
}
