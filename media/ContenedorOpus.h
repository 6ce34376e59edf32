#pragma once

#include "media/CodecOpus.h"
#include "media/FuenteDeBytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The pad container: a 36-byte header, then constant-size Opus packets back to back. Packet k
// starts at byte 36 + k × bytes per packet, whatever the header-size field says.
namespace corvantix::audio
{
constexpr int kCabeceraOpus = 36;

struct EncabezadoOpus
{
    int canales = 0;
    int cuadrosPorPaquete = 0;
    int frecuencia = 0;
    int bytesPorPaquete = 0;
    uint32_t paquetes = 0;
    int64_t largo = 0; // sample frames, without pre-skip and trailing silence
    int preSkip = 0;
};

struct LecturaDeEncabezado
{
    EncabezadoOpus encabezado;
    std::string error; // empty when the header is valid
};

struct UbicacionDeMuestra
{
    int64_t offsetBytes = 0;   // first packet to read, warm-up included
    int64_t paquete = 0;       // the packet holding the wanted frame
    int paquetesPrevios = 0;   // decoded first and thrown away
    int cuadroEnPaquete = 0;
};

std::vector<uint8_t> encabezadoDelContenedor (const EncabezadoOpus&);
std::vector<uint8_t> escribirContenedor (const CodificacionOpus&);
LecturaDeEncabezado leerEncabezado (const uint8_t* datos, size_t n, int64_t tamanoDelArchivo);
int64_t tamanoEsperado (const EncabezadoOpus&);
UbicacionDeMuestra ubicarMuestra (const EncabezadoOpus&, int64_t muestra);

/** "flac", "cxop", "wav", "mp3" or "" from a file's first bytes. */
std::string formatoPorFirma (const uint8_t* datos, size_t n);

/** Random-access reader of a pad container. Sequential reads decode each packet once; a jump
    decodes up to four packets of warm-up first. One thread at a time; no allocation after
    opening. */
class LectorOpus
{
public:
    LectorOpus();
    ~LectorOpus();
    LectorOpus (const LectorOpus&) = delete;
    LectorOpus& operator= (const LectorOpus&) = delete;

    bool abrir (FuenteDeBytes& fuente, int64_t tamanoDelArchivo);
    size_t leer (int64_t posicion, float* destino, size_t cuadros);

    bool decodificarCuadro (int64_t indice, bool olvidar);
    bool prepararPara (int64_t indice);

    const EncabezadoOpus& encabezado() const noexcept { return encabezado_; }
    bool abierto() const noexcept { return abierto_; }
    const std::string& error() const noexcept { return error_; }
    /** Packets decoded since opening (warm-up included). */
    int64_t decodificados() const noexcept { return decodificados_; }

private:
    bool decodificar (int64_t indice);

    struct Decodificador;
    std::unique_ptr<Decodificador> decodificador;
    FuenteDeBytes* fuente_ = nullptr;
    EncabezadoOpus encabezado_;
    bool abierto_ = false;
    std::string error_;
    int64_t enBuffer_ = -1;
    std::vector<float> pcm_;
    std::vector<uint8_t> paquete_;
    int64_t decodificados_ = 0;
};
} // namespace corvantix::audio
