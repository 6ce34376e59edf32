#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Opus packets into a standard Ogg Opus stream: OpusHead and OpusTags on pages of their own, then
// data pages of at most 50 packets; the last page's granule position trims the end. Packets never
// span pages. One worker thread per writer. Failures are a false result plus the first error text.
namespace corvantix::audio
{
inline constexpr const char* kProveedor = "corvantix";

class EscritorOggOpus
{
public:
    /** Receives one page; true when it was stored. */
    using Sumidero = std::function<bool (const uint8_t*, size_t)>;

    EscritorOggOpus (int canales, int preSkip, uint32_t serie, Sumidero sumidero);
    ~EscritorOggOpus();
    EscritorOggOpus (const EscritorOggOpus&) = delete;
    EscritorOggOpus& operator= (const EscritorOggOpus&) = delete;

    bool agregarPaquete (const uint8_t* datos, size_t bytes, int muestras);
    /** largo: the true length in sample frames, without the pre-skip. */
    bool terminar (int64_t largo);

    const std::string& error() const noexcept { return error_; }
    int64_t bytesEntregados() const noexcept { return entregados_; }
    uint32_t paginasEscritas() const noexcept { return secuencia_; }

private:
    bool escribirCabecerasSiFaltan();
    bool escribirPagina (const std::vector<std::vector<uint8_t>>& paquetes, int tipo, int64_t granulo);
    bool fallar (std::string texto);

    struct Flujo;
    std::unique_ptr<Flujo> flujo;
    int canales_;
    int preSkip_;
    uint32_t serie_;
    Sumidero sumidero_;
    uint32_t secuencia_ = 0;
    bool cabecerasEscritas_ = false;
    bool terminado_ = false;
    std::vector<std::vector<uint8_t>> pendientes_;
    int lacingPendiente_ = 0;
    int64_t granulo_ = 0;
    int64_t paquetesAgregados_ = 0;
    int64_t entregados_ = 0;
    std::string error_;
};
} // namespace corvantix::audio
