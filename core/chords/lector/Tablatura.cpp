/*
 * Recognises a tablature line by its shape alone, after trimming blanks and tabs at both ends. The
 * UTF-8 overload decodes and passes on to the code-point one.
 */
#include "core/chords/lector/Tablatura.h"

#include "core/chords/lector/TextoDeFila.h"

namespace corvantix::acordes::lector
{
    bool esLineaDeTablatura (std::string_view lineaUtf8) { return esLineaDeTablatura (aCaracteres (lineaUtf8)); }

    bool esLineaDeTablatura (std::u32string_view linea)
    {
        static constexpr std::u32string_view kCuerdas = U"eBGDAEbgda";
        static constexpr std::u32string_view kPermitidos = U"-0123456789hpbrxX/\\~|*.() ";
        std::size_t b = 0, e = linea.size();
        while (b < e && (linea[b] == U' ' || linea[b] == U'\t')) ++b;
        while (e > b && (linea[e - 1] == U' ' || linea[e - 1] == U'\t')) --e;
        const auto t = linea.substr (b, e - b);
        // The length test also makes the reads of t[1] and t[barra] valid.
        if (t.size() < 6 || kCuerdas.find (t[0]) == std::u32string_view::npos)
            return false;
        std::size_t barra = 1;
        if (t[1] == U' ') barra = 2;
        if (t[barra] != U'|')
            return false;
        int guiones = 0;
        // Starts at the bar, since most string names are not in kPermitidos. "e|--0-" just passes,
        // with six characters and three hyphens.
        for (auto i = barra; i < t.size(); ++i)
        {
            if (kPermitidos.find (t[i]) == std::u32string_view::npos) return false;
            guiones += t[i] == U'-';
        }
        return guiones >= 3;
    }
}
