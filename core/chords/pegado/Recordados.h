#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a stage of the importer made of a line, kept by the line's text: a sheet writes the
// same lines again (a chorus comes back, a chord line stands over every verse). Each thread
// keeps its own table of the lines seen lately. A text takes a place when first seen and is
// given a value only when seen again, so a sheet of lines all different stores no values; a
// text seen once gives way before a stored value, and among values the one used longest ago.
namespace corvantix::acordes::pegado
{
    template <typename Valor>
    class Recordados
    {
    public:
        /** Longer lines are seldom written twice and are never kept. */
        static constexpr std::size_t kLargoMaximo = 160;

        struct Casilla
        {
            std::string texto;
            std::uint32_t clave = 0;
            std::uint64_t uso = 0;
            bool usada = false;
            bool conValor = false;
            Valor valor;
        };

        /** The text's place: the one that holds it, or the one it takes now (nueva, with no value). */
        Casilla& lugarDe (std::string_view texto, bool& nueva)
        {
            nueva = false;
            std::uint32_t h = 2166136261u;
            for (const auto ch : texto) h = (h ^ static_cast<unsigned char> (ch)) * 16777619u;
            auto* conjunto = &casillas[(h % kConjuntos) * kVias];
            ++reloj;
            Casilla* victima = conjunto;
            for (std::size_t v = 0; v < kVias; ++v)
            {
                auto& c = conjunto[v];
                if (c.usada && c.clave == h && c.texto == texto)
                {
                    c.uso = reloj;
                    return c;
                }
                if (cedeAntes (c, *victima)) victima = &c;
            }
            victima->texto.assign (texto);
            victima->clave = h;
            victima->uso = reloj;
            victima->usada = true;
            victima->conValor = false;
            victima->valor = Valor();
            nueva = true;
            return *victima;
        }

    private:
        static constexpr std::size_t kConjuntos = 64, kVias = 4;
        std::vector<Casilla> casillas = std::vector<Casilla> (kConjuntos * kVias);
        std::uint64_t reloj = 0;

        static bool cedeAntes (const Casilla& a, const Casilla& b)
        {
            if (a.usada != b.usada) return ! a.usada;
            if (a.conValor != b.conValor) return ! a.conValor;
            return a.uso < b.uso;
        }
    };
}
