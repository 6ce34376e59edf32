/*
 * Rewrites the chords of a chord row in letter notation inside the row's own text, keeping the
 * columns of what follows. Both entry points pass a chord row to one helper, which edits a copy
 * chord by chord from the columns and readings of a Fila. That Fila must be the reading of the
 * very row passed with it, since its columns index that text. A row of another type, or one where
 * nothing changed, comes back as it was given.
 */
#include "core/chords/lector/FilaEnAmericano.h"

#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

#include <algorithm>
#include <optional>

namespace corvantix::acordes::lector
{
    namespace
    {
        // The rewritten row, or nothing when no chord changed.
        std::optional<std::u32string> reescrita (std::u32string_view original, const Fila& fila)
        {
            std::u32string linea (original);
            bool cambio = false;
            for (const auto& e : fila.elementos)
            {
                if (e.clase != Clase::Acorde) continue;
                const auto t = decodificar (e.texto);
                const auto a = decodificar (e.acorde);
                // A tail mark before a closing parenthesis has to go back inside it, so the shared
                // ")" is set aside while the marks are collected.
                const bool parentesisAparte = ! t.empty() && ! a.empty() && t.back() == U')' && a.back() == U')';
                auto nucleo = t.size() - (parentesisAparte ? 1 : 0);
                const auto finNucleo = nucleo;
                while (nucleo > 0 && std::u32string_view (U"*,.;?").find (t[nucleo - 1]) != std::u32string_view::npos) --nucleo;
                const auto cola = std::u32string_view (t).substr (nucleo, finNucleo - nucleo);

                std::u32string nuevo;
                if (cola.empty()) nuevo = a;
                else if (parentesisAparte) nuevo = a.substr (0, a.size() - 1) + std::u32string (cola) + U")";
                else nuevo = a + std::u32string (cola);
                if (nuevo == t) continue;

                const auto col = static_cast<std::size_t> (e.columna);
                // A shorter reading is padded to the old width: "Sol" becomes "G" and two spaces.
                if (nuevo.size() <= t.size())
                {
                    std::u32string con (nuevo);
                    con.append (t.size() - nuevo.size(), U' ');
                    linea.replace (col, t.size(), con);
                    cambio = true;
                    continue;
                }
                const auto k = nuevo.size() - t.size();
                bool hayLugar = true;
                // Growth needs k blanks and one more as a gap: "CΔ" to "Cmaj7" has k = 3 and wants
                // four blanks, or the row's end. Otherwise the chord stays as written.
                for (auto i = col + t.size(); i < col + t.size() + k + 1 && i < linea.size(); ++i)
                    hayLugar = hayLugar && linea[i] == U' ';
                if (! hayLugar) continue;
                // Near the end fewer cells exist than the new text needs; covering just those lets
                // the row grow there.
                const auto cubre = std::min (t.size() + k, linea.size() - col);
                linea.replace (col, cubre, nuevo);
                cambio = true;
            }
            if (! cambio)
                return std::nullopt;
            return recortarDerecha (linea);
        }
    }

    std::string filaEnAmericano (std::string_view lineaUtf8)
    {
        const auto linea = decodificar (lineaUtf8);
        const auto fila = leerFila (linea);
        if (fila.tipo != TipoDeFila::Acordes)
            return std::string (lineaUtf8);
        auto r = reescrita (linea, fila);
        return r ? aTexto (*r) : std::string (lineaUtf8);
    }

    std::u32string filaEnAmericano (std::u32string_view linea, const Fila& fila)
    {
        if (fila.tipo != TipoDeFila::Acordes)
            return std::u32string (linea);
        auto r = reescrita (linea, fila);
        return r ? std::move (*r) : std::u32string (linea);
    }
}
