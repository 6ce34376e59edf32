#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Rules about installed speech models: which folders hold a complete model, whether a
    download matches its published digest, which language codes may name a folder, and the
    rows of the language list the page shows. Plain values, no file access. */
namespace corvantix::voice
{
struct EstadoLocal
{
    bool libreriaPresente = false;
    std::vector<std::string> idiomas;   // ascending byte order
};

struct IdiomaOfrecido
{
    std::string codigo, nombre, url;
    std::int64_t tamano = 0;
    std::string sha256;
};

struct FilaDeIdioma
{
    std::string codigo, nombre;
    std::int32_t estado = 1;   // 0 installed, 1 offered, 2 active, 3 installed but not offered
    std::int64_t tamano = 0;
};

/** The direct children include "am", "conf", "graph" and "ivector". */
bool modeloPareceCompleto (const std::vector<std::string>& nombres);

/** White space removed and lower-cased. */
std::string normalizarHuella (const std::string& huella);
/** False for an empty expected digest. */
bool huellaCoincide (const std::string& esperada, const std::string& calculada);

/** A code that may name a model folder: 1 to 32 of A-Z a-z 0-9 "-" "_", starting with a letter
    or digit, and none of the voice folder's own names ("lib", "capturas", "diagnostico"). */
bool codigoDeIdiomaValido (const std::string& codigo);

std::vector<FilaDeIdioma> resolverIdiomas (const std::vector<IdiomaOfrecido>& ofrecidos, const EstadoLocal& local, const std::string& activo);
bool puedeUsarse (const EstadoLocal& local, const std::string& codigo);
} // namespace corvantix::voice
