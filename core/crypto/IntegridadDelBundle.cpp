#include "core/crypto/IntegridadDelBundle.h"

#include "core/crypto/Sha256.h"

#include <cstring>
#include <vector>

namespace corvantix::crypto
{
namespace
{
    /** A short text kept as two arrays whose XOR gives it, so it never sits in the
        binary as one readable string. Built at compile time. */
    template <size_t N>
    struct Enmascarado
    {
        std::array<uint8_t, N> a {}, b {};

        constexpr explicit Enmascarado (const char (&text)[N + 1])
        {
            uint32_t x = 0x9e3779b9u ^ uint32_t (N);
            for (size_t i = 0; i < N; ++i)
            {
                x = x * 1664525u + 1013904223u;
                a[i] = uint8_t (x >> 24);
                b[i] = uint8_t (uint8_t (text[i]) ^ a[i]);
            }
        }

        std::string desenmascarar() const
        {
            std::string out (N, '\0');
            for (size_t i = 0; i < N; ++i)
                out[i] = char (a[i] ^ b[i]);
            return out;
        }
    };

    constexpr Enmascarado<24> kEncabezadoMasc ("CORVANTIX-INTEGRIDAD v1\n");
    constexpr Enmascarado<30> kEncabezadoClaroMasc ("CORVANTIX-INTEGRIDAD-CLARO v1\n");
    constexpr Enmascarado<20> kEtiquetaMasc ("corvantix-bundle-v1:");
    constexpr Enmascarado<26> kEtiquetaClaroMasc ("corvantix-bundle-claro-v1:");

    // Built before main runs; the labels are unmasked on each use.
    const std::string kEncabezado = kEncabezadoMasc.desenmascarar();
    const std::string kEncabezadoClaro = kEncabezadoClaroMasc.desenmascarar();
    const std::string kPrefijoHmac = "hmac ";

    int valorHex (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;   // capitals are not accepted
    }

    bool leerDigest (const char* digits, std::array<uint8_t, 32>& out)
    {
        for (size_t i = 0; i < 32; ++i)
        {
            const auto hi = valorHex (digits[2 * i]);
            const auto lo = valorHex (digits[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out[i] = uint8_t (hi * 16 + lo);
        }
        return true;
    }

    std::array<uint8_t, 32> sello (const std::string& body, const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode)
    {
        auto key = llaveDeIntegridad (fingerprint, mode);
        const auto mac = hmacSha256 (key.data(), key.size(), reinterpret_cast<const uint8_t*> (body.data()), body.size());
        key.fill (0);
        return mac;
    }
} // namespace

std::string encabezadoDelManifiesto (ModoDelSello mode) { return mode == modoClaro ? kEncabezadoClaro : kEncabezado; }

std::string etiquetaDelSello (ModoDelSello mode)
{
    return mode == modoClaro ? kEtiquetaClaroMasc.desenmascarar() : kEtiquetaMasc.desenmascarar();
}

std::array<uint8_t, 32> desenmascararHuella (const uint8_t* a, const uint8_t* b)
{
    std::array<uint8_t, 32> out {};
    for (size_t i = 0; i < 32; ++i)
        out[i] = uint8_t (a[i] ^ b[i]);
    return out;
}

std::array<uint8_t, 32> llaveDeIntegridad (const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode)
{
    auto label = etiquetaDelSello (mode);
    Sha256 h;
    h.reset();
    h.update (label);
    h.update (fingerprint.data(), fingerprint.size());
    std::fill (label.begin(), label.end(), '\0');
    return h.finish();
}

bool rutaDeEntradaValida (const std::string& path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/' || path == ".encrypted" || path == ".integridad")
        return false;

    if (path.find_first_of (std::string ("\\\r\0", 3)) != std::string::npos)
        return false;

    size_t start = 0;
    while (start <= path.size())
    {
        const auto end = std::min (path.find ('/', start), path.size());
        const auto piece = path.substr (start, end - start);
        if (piece.empty() || piece == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<Tabla> leerManifiestoDeIntegridad (const std::string& text, const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode)
{
    const auto& header = mode == modoClaro ? kEncabezadoClaro : kEncabezado;

    if (text.compare (0, header.size(), header) != 0)
        return std::nullopt;

    Tabla tabla;
    std::string previous;
    bool first = true;
    size_t pos = header.size();

    while (pos < text.size())
    {
        const auto lf = text.find ('\n', pos);
        if (lf == std::string::npos)
            return std::nullopt;

        const auto line = text.substr (pos, lf - pos);

        if (line.compare (0, kPrefijoHmac.size(), kPrefijoHmac) == 0)
        {
            std::array<uint8_t, 32> claimed {};
            if (line.size() != 69 || lf + 1 != text.size() || tabla.empty() || ! leerDigest (line.data() + 5, claimed))
                return std::nullopt;

            const auto mac = sello (text.substr (0, pos), fingerprint, mode);
            uint8_t diff = 0;
            for (size_t i = 0; i < 32; ++i)
                diff |= uint8_t (mac[i] ^ claimed[i]);
            if (diff != 0)
                return std::nullopt;
            return tabla;
        }

        std::array<uint8_t, 32> digest {};
        if (line.size() < 66 || line[64] != ' ' || ! leerDigest (line.data(), digest))
            return std::nullopt;

        const auto path = line.substr (65);
        if (! rutaDeEntradaValida (path) || (! first && ! (previous < path)))
            return std::nullopt;

        tabla.emplace (path, digest);
        previous = path;
        first = false;
        pos = lf + 1;
    }

    return std::nullopt;   // the text ended before its seal
}

std::string escribirManifiestoDeIntegridad (const Tabla& tabla, const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode)
{
    if (tabla.empty())
        return {};

    auto text = encabezadoDelManifiesto (mode);
    for (const auto& [path, digest] : tabla)   // std::map orders by bytes, as the reader demands
    {
        if (! rutaDeEntradaValida (path))
            return {};
        text += aHex (digest) + " " + path + "\n";
    }
    text += kPrefijoHmac + aHex (sello (text, fingerprint, mode)) + "\n";
    return text;
}

CargaDelBundle decidirCargaDelBundle (const EstadoDelBundle& e)
{
    if (e.modo == modoClaro)
    {
        if (e.cifrado)
            return rechazar;
        if (! e.exigirSello)
            return sinComprobar;
        return e.hayManifiesto ? comprobarClaro : rechazar;
    }

    if (e.cifrado)
    {
        if (! e.exigirSello)
            return rechazar;
        return e.hayManifiesto ? comprobarCifrado : rechazar;
    }

    return e.exigirSello && e.rechazarClaro ? rechazar : sinComprobar;
}

bool archivoIntegro (const Tabla& tabla, const std::string& path, const uint8_t* data, size_t size)
{
    const auto it = tabla.find (path);
    return it != tabla.end() && sha256 (data, size) == it->second;
}

bool servirArchivoDelFrontend (CargaDelBundle carga, const Tabla* tabla, const std::string& path, const uint8_t* data, size_t size)
{
    if (carga == sinComprobar)
        return true;
    if ((carga == comprobarCifrado || carga == comprobarClaro) && tabla != nullptr)
        return archivoIntegro (*tabla, path, data, size);
    return false;
}

void cifrarArchivoDelBundle (const std::array<uint8_t, 32>& fingerprint, const std::string& path, uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return;

    std::vector<uint8_t> scratch (32 + path.size() + 4);
    std::memcpy (scratch.data(), fingerprint.data(), 32);
    std::memcpy (scratch.data() + 32, path.data(), path.size());
    const auto counterAt = 32 + path.size();

    for (size_t offset = 0; offset < size; offset += 32)
    {
        const auto n = uint32_t (offset / 32);
        for (size_t i = 0; i < 4; ++i)
            scratch[counterAt + i] = uint8_t (n >> (24 - 8 * i));

        const auto block = sha256 (scratch.data(), scratch.size());
        const auto count = std::min<size_t> (32, size - offset);
        for (size_t i = 0; i < count; ++i)
            data[offset + i] ^= block[i];
    }

    std::fill (scratch.begin(), scratch.end(), uint8_t (0));
}
} // namespace corvantix::crypto
