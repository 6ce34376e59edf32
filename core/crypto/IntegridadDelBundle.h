#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The integrity manifest ".integridad" of a bundle folder, the decision of how a front end
// may be served, and the keystream of enciphered bundle files. Pure functions: the key
// fingerprint is always passed in.
namespace corvantix::crypto
{
enum ModoDelSello : uint8_t
{
    modoCifrado = 0,   // an enciphered bundle
    modoClaro = 1,     // a bundle stored in the clear
};

enum CargaDelBundle : uint8_t
{
    sinComprobar = 0,
    comprobarCifrado = 1,
    rechazar = 2,
    comprobarClaro = 3,
};

/** Relative path ("/" between folders) -> SHA-256 of the file as stored. */
using Tabla = std::map<std::string, std::array<uint8_t, 32>>;

struct EstadoDelBundle
{
    bool exigirSello = true;
    bool rechazarClaro = true;
    bool cifrado = false;
    bool hayManifiesto = false;
    ModoDelSello modo = modoCifrado;
};

/** The header a manifest of this mode begins with (24 bytes ending in a line feed for
    modoCifrado, 30 bytes for modoClaro). */
std::string encabezadoDelManifiesto (ModoDelSello mode);
/** The label mixed into the integrity key (20 or 26 bytes). */
std::string etiquetaDelSello (ModoDelSello mode);

/** a[i] XOR b[i] for 32 bytes. */
std::array<uint8_t, 32> desenmascararHuella (const uint8_t* a, const uint8_t* b);

/** SHA-256 of the mode's label followed by the fingerprint. */
std::array<uint8_t, 32> llaveDeIntegridad (const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode);

/** The table of a well-formed, correctly sealed manifest text; nothing otherwise. */
std::optional<Tabla> leerManifiestoDeIntegridad (const std::string& text, const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode);

/** The manifest text that seals the table (what the packer writes); empty when a path
    breaks the entry rules or the table is empty. */
std::string escribirManifiestoDeIntegridad (const Tabla& tabla, const std::array<uint8_t, 32>& fingerprint, ModoDelSello mode);

/** Whether a path may be listed: not empty, no leading or trailing "/", not a marker or
    the manifest, no backslash, CR or zero byte, no empty or ".." piece. */
bool rutaDeEntradaValida (const std::string& path);

CargaDelBundle decidirCargaDelBundle (const EstadoDelBundle& estado);

/** The path is listed and the SHA-256 of the bytes equals its digest. */
bool archivoIntegro (const Tabla& tabla, const std::string& path, const uint8_t* data, size_t size);

/** May a front-end file with these stored bytes be served under this decision. */
bool servirArchivoDelFrontend (CargaDelBundle carga, const Tabla* tabla, const std::string& path, const uint8_t* data, size_t size);

/** XORs the bundle keystream into data: block n is SHA-256(fingerprint, path, n as 4 bytes
    big-endian). Symmetric: the same call enciphers. The scratch buffer is wiped. */
void cifrarArchivoDelBundle (const std::array<uint8_t, 32>& fingerprint, const std::string& path, uint8_t* data, size_t size);
} // namespace corvantix::crypto
