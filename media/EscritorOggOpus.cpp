/*
 * Turns a run of Opus packets into Ogg pages and hands each finished page to the sink. Packets
 * wait in pendientes_ until the next one would overfill the page, so there is still a page left
 * for terminar to mark as the end. agregarPaquete sends both header pages ahead of the first
 * audio. The first failure stays in error_ and stops every later agregarPaquete and terminar.
 */
#include "media/EscritorOggOpus.h"

#include <ogg/ogg.h>

#include <cstring>

namespace corvantix::audio
{
namespace
{
constexpr int kTipoInicio = 2;
constexpr int kTipoFin = 4;

void poner16 (std::vector<uint8_t>& v, int x) { v.push_back (uint8_t (x & 0xff)); v.push_back (uint8_t ((x >> 8) & 0xff)); }
void poner32 (std::vector<uint8_t>& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back (uint8_t ((x >> (8 * i)) & 0xff)); }
// Ogg cuts a packet into 255-byte segments and ends it with one shorter than 255, so exact
// multiples need an extra empty one: 254 bytes take 1, 255 take 2, 1000 take 4.
int lacingDe (size_t bytes) { return int (bytes / 255 + 1); }
} // namespace

// libogg builds the pages and their checksums; which packets share a page is decided here.
struct EscritorOggOpus::Flujo
{
    ogg_stream_state estado {};
    bool listo = false;
    ~Flujo() { if (listo) ogg_stream_clear (&estado); }
};

EscritorOggOpus::EscritorOggOpus (int canales, int preSkip, uint32_t serie, Sumidero sumidero)
    : flujo (std::make_unique<Flujo>()), canales_ (canales), preSkip_ (preSkip), serie_ (serie), sumidero_ (std::move (sumidero))
{
}

EscritorOggOpus::~EscritorOggOpus() = default;

bool EscritorOggOpus::fallar (std::string texto)
{
    if (error_.empty())
        error_ = std::move (texto);
    return false;
}

bool EscritorOggOpus::escribirPagina (const std::vector<std::vector<uint8_t>>& paquetes, int tipo, int64_t granulo)
{
    int lacing = 0;
    for (const auto& p : paquetes)
        lacing += lacingDe (p.size());
    if (lacing > 255)
        return fallar ("ogg: más de 255 segmentos en una página");

    // A fresh stream state per page: libogg then lays out exactly this page, numbered by us.
    if (flujo->listo)
        ogg_stream_clear (&flujo->estado);
    flujo->listo = ogg_stream_init (&flujo->estado, (int) serie_) == 0;
    if (! flujo->listo)
        return fallar ("ogg: no se pudo escribir la página");
    flujo->estado.pageno = (long) secuencia_;
    // libogg takes a state with b_o_s at 0 to be on its opening page and puts a single packet
    // there; 1 lets several packets share the page.
    flujo->estado.b_o_s = tipo == kTipoInicio ? 0 : 1;
    for (size_t i = 0; i < paquetes.size(); ++i)
    {
        ogg_packet op {};
        op.packet = const_cast<unsigned char*> (paquetes[i].data());
        op.bytes = (long) paquetes[i].size();
        op.b_o_s = 0;
        op.e_o_s = (tipo == kTipoFin && i + 1 == paquetes.size()) ? 1 : 0;
        op.granulepos = granulo;
        if (ogg_stream_packetin (&flujo->estado, &op) != 0)
            return fallar ("ogg: no se pudo escribir la página");
    }
    ogg_page pagina {};
    // The huge fill target keeps libogg from closing the page at its usual size of about 4 KB,
    // which would leave packets behind. The page it returns points into the stream state, so the
    // bytes are copied out next.
    if (ogg_stream_flush_fill (&flujo->estado, &pagina, 1 << 30) == 0)
        return fallar ("ogg: no se pudo escribir la página");
    std::vector<uint8_t> bytes (size_t (pagina.header_len + pagina.body_len));
    std::memcpy (bytes.data(), pagina.header, size_t (pagina.header_len));
    std::memcpy (bytes.data() + pagina.header_len, pagina.body, size_t (pagina.body_len));
    // The header type is exactly 2, 0 or 4; the checksum is made again over the final bytes.
    bytes[5] = uint8_t (tipo);
    ogg_page final {};
    final.header = bytes.data();
    final.header_len = pagina.header_len;
    final.body = bytes.data() + pagina.header_len;
    final.body_len = pagina.body_len;
    ogg_page_checksum_set (&final);

    if (! sumidero_ || ! sumidero_ (bytes.data(), bytes.size()))
        return fallar ("ogg: no se pudo escribir la página");
    // Advanced only once the sink has stored the page, so the numbers stay consecutive from 0.
    ++secuencia_;
    entregados_ += (int64_t) bytes.size();
    return true;
}

bool EscritorOggOpus::escribirCabecerasSiFaltan()
{
    if (cabecerasEscritas_)
        return true;
    // Mapping family 0, written below as the last byte of head, covers mono and stereo only.
    if (canales_ != 1 && canales_ != 2)
        return fallar ("ogg: canales fuera de 1 o 2");
    if (preSkip_ < 0 || preSkip_ > 65535)
        return fallar ("ogg: pre-skip fuera de rango");
    std::vector<uint8_t> head { 'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t (canales_) };
    poner16 (head, preSkip_);
    poner32 (head, 48000);
    poner16 (head, 0);
    head.push_back (0);
    if (! escribirPagina ({ head }, kTipoInicio, 0))
        return false;
    std::vector<uint8_t> tags { 'O', 'p', 'u', 's', 'T', 'a', 'g', 's' };
    const auto largoProveedor = (uint32_t) std::strlen (kProveedor);
    poner32 (tags, largoProveedor);
    tags.insert (tags.end(), kProveedor, kProveedor + largoProveedor);
    poner32 (tags, 0);
    if (! escribirPagina ({ tags }, 0, 0))
        return false;
    cabecerasEscritas_ = true;
    return true;
}

bool EscritorOggOpus::agregarPaquete (const uint8_t* datos, size_t bytes, int muestras)
{
    if (! error_.empty())
        return false;
    if (terminado_)
        return fallar ("ogg: el flujo ya terminó");
    if (datos == nullptr || bytes == 0)
        return fallar ("ogg: paquete vacío");
    if (muestras <= 0)
        return fallar ("ogg: paquete sin muestras");
    const int m = lacingDe (bytes);
    if (m >= 256)
        return fallar ("ogg: paquete demasiado grande para una página");
    if (! escribirCabecerasSiFaltan())
        return false;
    // The pending page goes out before this packet is added, under the granule position its own
    // packets reached. With 1300-byte packets at 6 segments each, 42 make 252 and the next would
    // reach 258, so the page closes at 42.
    if (pendientes_.size() == 50 || lacingPendiente_ + m >= 256)
    {
        if (! escribirPagina (pendientes_, 0, granulo_))
            return false;
        pendientes_.clear();
        lacingPendiente_ = 0;
    }
    pendientes_.emplace_back (datos, datos + bytes);
    lacingPendiente_ += m;
    granulo_ += muestras;
    ++paquetesAgregados_;
    return true;
}

bool EscritorOggOpus::terminar (int64_t largo)
{
    if (! error_.empty())
        return false;
    if (terminado_)
        return fallar ("ogg: el flujo ya terminó");
    if (paquetesAgregados_ == 0)
        return fallar ("ogg: sin audio");
    // granulo_ counts decoded samples with the pre-skip included, so largo is raised to the same
    // scale. With preSkip_ 312, largo 48000 and 960-sample packets the target is 48312: 50 packets
    // reach 48000 and are refused, 51 reach 48960 and the last 648 samples are trimmed.
    if (largo > 0 && granulo_ >= largo + preSkip_)
    {
        if (! escribirPagina (pendientes_, kTipoFin, largo + preSkip_))
            return false;
        pendientes_.clear();
        lacingPendiente_ = 0;
        terminado_ = true;
        return true;
    }
    return fallar ("ogg: el largo no coincide con los paquetes escritos");
}
} // namespace corvantix::audio
