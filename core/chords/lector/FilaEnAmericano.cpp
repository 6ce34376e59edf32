#include "core/chords/lector/FilaEnAmericano.h"

#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/TextoDeFila.h"

namespace corvantix::acordes::lector
{
    std::string filaEnAmericano (std::string_view lineaUtf8)
    {
        const auto fila = leerFila (lineaUtf8);
        if (fila.tipo != TipoDeFila::Acordes)
            return std::string (lineaUtf8);

        auto linea = decodificar (lineaUtf8);
        bool cambio = false;
        for (const auto& e : fila.elementos)
        {
            if (e.clase != Clase::Acorde) continue;
            const auto t = decodificar (e.texto);
            const auto a = decodificar (e.acorde);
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
            for (auto i = col + t.size(); i < col + t.size() + k + 1 && i < linea.size(); ++i)
                hayLugar = hayLugar && linea[i] == U' ';
            if (! hayLugar) continue;
            const auto cubre = std::min (t.size() + k, linea.size() - col);
            linea.replace (col, cubre, nuevo);
            cambio = true;
        }
        if (! cambio)
            return std::string (lineaUtf8);
        return aTexto (recortarDerecha (linea));
    }
}
