/*
 * Decides from plain names and strings whether a model folder is complete, a digest matches and a
 * language code is acceptable, and builds the sorted language list. The list joins what is offered
 * with what is installed. None of the functions keeps state between calls.
 */
#include "voice/ModelFolders.h"

#include <algorithm>
#include <cctype>

namespace corvantix::voice
{
bool modeloPareceCompleto (const std::vector<std::string>& nombres)
{
    for (const char* necesario : { "am", "conf", "graph", "ivector" })
        if (std::find (nombres.begin(), nombres.end(), necesario) == nombres.end())
            return false;
    return true;
}

std::string normalizarHuella (const std::string& huella)
{
    std::string out;
    // The casts matter: a negative char passed to isspace or tolower is undefined behaviour.
    for (const char c : huella)
        if (! std::isspace ((unsigned char) c))
            out += (char) std::tolower ((unsigned char) c);
    return out;
}

bool huellaCoincide (const std::string& esperada, const std::string& calculada)
{
    const auto e = normalizarHuella (esperada);
    // Without the empty test, a missing expected digest would match an empty calculated one.
    return ! e.empty() && e == normalizarHuella (calculada);
}

bool codigoDeIdiomaValido (const std::string& codigo)
{
    if (codigo.empty() || codigo.size() > 32 || ! std::isalnum ((unsigned char) codigo.front()))
        return false;
    for (const char c : codigo)
    {
        // Explicit ranges do not depend on the locale. The first character passes through here
        // too, after the stricter test above: "es-419" is accepted, "-es" is not.
        const auto u = (unsigned char) c;
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (! ok)
            return false;
    }
    return codigo != "lib" && codigo != "capturas" && codigo != "diagnostico";
}

std::vector<FilaDeIdioma> resolverIdiomas (const std::vector<IdiomaOfrecido>& ofrecidos, const EstadoLocal& local, const std::string& activo)
{
    const auto instalado = [&] (const std::string& c) { return std::find (local.idiomas.begin(), local.idiomas.end(), c) != local.idiomas.end(); };
    std::vector<FilaDeIdioma> filas;
    for (const auto& o : ofrecidos)
    {
        FilaDeIdioma f;
        f.codigo = o.codigo;
        f.nombre = o.nombre.empty() ? o.codigo : o.nombre;
        f.tamano = o.tamano;
        // The active code is tested first, so it shows 2 and not 0 although it is installed.
        f.estado = o.codigo == activo ? 2 : instalado (o.codigo) ? 0 : 1;
        filas.push_back (std::move (f));
    }
    for (const auto& c : local.idiomas)
        if (std::none_of (filas.begin(), filas.end(), [&] (const FilaDeIdioma& f) { return f.codigo == c; }))
            filas.push_back ({ c, c, 3, 0 });
    std::sort (filas.begin(), filas.end(), [] (const FilaDeIdioma& a, const FilaDeIdioma& b)
    {
        // Equal names fall back to the code, because std::sort does not keep the order of equal
        // rows.
        return a.nombre != b.nombre ? a.nombre < b.nombre : a.codigo < b.codigo;
    });
    return filas;
}

bool puedeUsarse (const EstadoLocal& local, const std::string& codigo)
{
    return local.libreriaPresente && ! codigo.empty()
           && std::find (local.idiomas.begin(), local.idiomas.end(), codigo) != local.idiomas.end();
}
} // namespace corvantix::voice
