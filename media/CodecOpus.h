#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Constant-bitrate Opus at 48 kHz in 20 ms packets: every packet has the same size, so a moment
// of the audio is a multiplication away. Failures are a false result plus one error text; the
// first text stays until the next start.
namespace corvantix::audio
{
constexpr int kOpusRate = 48000;
constexpr int kOpusCuadro = 960; // sample frames per packet
constexpr int kOpusPaqueteMaximo = 4000;

/** Receives one packet; true means it was stored. The bytes are valid only during the call. */
using SumideroDePaquetes = std::function<bool (const uint8_t*, int)>;

/** Takes interleaved float PCM in pieces of any size and hands out one packet per 20 ms. One
    worker thread at a time. */
class CodificadorOpusPorTrozos
{
public:
    CodificadorOpusPorTrozos();
    ~CodificadorOpusPorTrozos();
    CodificadorOpusPorTrozos (const CodificadorOpusPorTrozos&) = delete;
    CodificadorOpusPorTrozos& operator= (const CodificadorOpusPorTrozos&) = delete;

    bool empezar (int canales, int bitrate);
    bool agregar (const float* pcm, int64_t cuadros, const SumideroDePaquetes& sumidero);
    /** Flushes the partial frame and the lookahead, then frees the encoder. */
    bool terminar (const SumideroDePaquetes& sumidero);

    const std::string& error() const noexcept { return error_; }
    int preSkip() const noexcept { return preSkip_; }
    int bytesPorPaquete() const noexcept { return bytesPorPaquete_; }
    int64_t paquetesEmitidos() const noexcept { return paquetes_; }
    int64_t cuadrosRecibidos() const noexcept { return recibidos_; }
    int canales() const noexcept { return canales_; }

private:
    bool codificarCuadro (const SumideroDePaquetes& sumidero);
    bool fallar (std::string texto);
    bool sinCodificador();

    struct Codificador;
    std::unique_ptr<Codificador> codificador;
    std::vector<float> pcm_;
    std::vector<uint8_t> paquete_;
    int llenos_ = 0;
    int canales_ = 0;
    int preSkip_ = 0;
    int bytesPorPaquete_ = 0;
    int64_t paquetes_ = 0;
    int64_t recibidos_ = 0;
    std::string error_;
};

struct CuadroOpus
{
    std::vector<uint8_t> bytes;
};

struct CodificacionOpus
{
    std::vector<CuadroOpus> paquetes;
    int bytesPorPaquete = 0;
    int64_t cuadros = 0;
    int preSkip = 0;
    int canales = 0;
    std::string error;
};

CodificacionOpus codificarOpus (const std::vector<float>& pcm, int canales, int bitrate);

/** Interleaved floats with the pre-skip removed; empty on any failure. */
std::vector<float> decodificarOpus (const CodificacionOpus& codificacion);

/** The byte rate of a constant-bitrate stream of 20 ms packets. */
int64_t bytesPorSegundo (int bytesPorCuadro);
} // namespace corvantix::audio
