/*
 * Finds, reads, replaces and removes the indication that closes a chart row, held in the row's own
 * text between two marker strings. Reading and removing both go through ubicarIndicacionFinal, so
 * they agree on which span is the final one. Setting builds on both: it compares the cleaned new
 * text with the current one, cuts the old span off and appends the new one. The functions keep no
 * state and return new strings.
 */
#include "core/chords/IndicacionDeFila.h"

namespace corvantix::acordes
{
    namespace
    {
        bool esBlanco (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

        bool empiezaEn (std::string_view s, std::size_t pos, std::string_view marca)
        {
            return s.size() >= pos + marca.size() && s.compare (pos, marca.size(), marca) == 0;
        }

        // Blanks alone give an empty string; the test on fin comes first, so s[fin - 1] is not
        // read at zero.
        std::string sinBlancosAlFinal (std::string_view s)
        {
            auto fin = s.size();
            while (fin > 0 && esBlanco (s[fin - 1]))
                --fin;
            return std::string (s.substr (0, fin));
        }

        // Finds the span that ends the row: the last closer, followed only by blanks,
        // and the last opener wholly before it.
        bool ubicarIndicacionFinal (std::string_view fila, std::size_t& inicio, std::size_t& fin)
        {
            const auto cierre = fila.rfind (kCierra);
            if (cierre == std::string_view::npos)
                return false;
            for (auto i = cierre + kCierra.size(); i < fila.size(); ++i)
                if (! esBlanco (fila[i]))
                    return false;
            // Without room for an opener before the closer, the unsigned subtraction below would
            // wrap to a huge position.
            if (cierre < kAbre.size())
                return false;
            // The second argument is the last place an opener may start, so that its three bytes
            // end at or before the closer.
            const auto apertura = fila.rfind (kAbre, cierre - kAbre.size());
            if (apertura == std::string_view::npos)
                return false;
            inicio = apertura;
            fin = cierre;
            return true;
        }

        // Markers go first and blanks are folded second, so blanks on both sides of a removed
        // marker still become one space. Dropping markers also keeps a given indication from
        // opening or closing a span of its own.
        std::string limpiar (std::string_view texto)
        {
            std::string sinMarcas;
            sinMarcas.reserve (texto.size());
            for (std::size_t i = 0; i < texto.size();)
            {
                if (empiezaEn (texto, i, kAbre)) { i += kAbre.size(); continue; }
                if (empiezaEn (texto, i, kCierra)) { i += kCierra.size(); continue; }
                sinMarcas.push_back (texto[i++]);
            }

            std::string out;
            out.reserve (sinMarcas.size());
            bool pendiente = false;
            for (const char c : sinMarcas)
            {
                // A blank is only remembered here and written before the next visible byte, so
                // leading and trailing ones vanish: "  x2 \t veces " gives "x2 veces".
                if (esBlanco (c)) { pendiente = ! out.empty(); continue; }
                if (pendiente) out.push_back (' ');
                pendiente = false;
                out.push_back (c);
            }
            return out;
        }
    }

    bool filaTieneContenidoPropio (std::string_view fila)
    {
        for (std::size_t i = 0; i < fila.size();)
        {
            if (empiezaEn (fila, i, kAbre))
            {
                const auto cierre = fila.find (kCierra, i + kAbre.size());
                if (cierre != std::string_view::npos)
                {
                    // Spans in the middle of the row are skipped too, not just the final one.
                    i = cierre + kCierra.size();
                    continue;
                }
                // An unclosed opener and all after it count as the row's own text.
                for (auto j = i; j < fila.size(); ++j)
                    if (! esBlanco (fila[j]))
                        return true;
                return false;
            }
            if (! esBlanco (fila[i]))
                return true;
            ++i;
        }
        return false;
    }

    std::string indicacionFinalDeFila (std::string_view fila)
    {
        std::size_t inicio = 0, fin = 0;
        if (! ubicarIndicacionFinal (fila, inicio, fin))
            return {};
        const auto desde = inicio + kAbre.size();
        return limpiar (fila.substr (desde, fin - desde));
    }

    std::string filaSinIndicacionFinal (std::string_view fila)
    {
        std::size_t inicio = 0, fin = 0;
        if (! ubicarIndicacionFinal (fila, inicio, fin))
            return std::string (fila);
        return sinBlancosAlFinal (fila.substr (0, inicio));
    }

    std::string ponerIndicacionFinalDeFila (std::string_view fila, std::string_view indicacion)
    {
        if (! filaTieneContenidoPropio (fila))
            return std::string (fila);
        const auto nueva = limpiar (indicacion);
        // An equal indication returns the row byte for byte, with its spacing kept; rebuilding
        // would normalise the blanks around the span.
        if (nueva == indicacionFinalDeFila (fila))
            return std::string (fila);
        auto base = sinBlancosAlFinal (filaSinIndicacionFinal (fila));
        if (nueva.empty())
            return base;
        // This space belongs to the indication: filaSinIndicacionFinal takes it away again with
        // the span, so repeated replacing does not pile up blanks.
        base += ' ';
        base += kAbre;
        base += nueva;
        base += kCierra;
        return base;
    }
}
