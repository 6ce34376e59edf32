#include "core/chords/pegado/Nombres.h"

#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/TextoPegado.h"
#include "core/song/SectionTypes.h"

#include <algorithm>
#include <array>

namespace corvantix::acordes::pegado
{
    namespace
    {
        struct Palabra { std::size_t inicio = 0, fin = 0; };

        std::vector<Palabra> palabrasDe (std::u32string_view w)
        {
            std::vector<Palabra> r;
            std::size_t i = 0;
            while (i < w.size())
            {
                while (i < w.size() && (w[i] == U' ' || w[i] == U'-')) ++i;
                if (i >= w.size()) break;
                const auto a = i;
                while (i < w.size() && w[i] != U' ' && w[i] != U'-') ++i;
                r.push_back ({ a, i });
            }
            return r;
        }

        // Whether one edit (a letter changed, added or dropped) turns a into b: the same as
        // an edit distance of exactly one, without the table.
        bool aUnaEdicion (std::u32string_view a, std::string_view b)
        {
            auto igual = [] (char32_t x, char y) { return x == static_cast<unsigned char> (y); };
            if (a.size() == b.size())
            {
                std::size_t distintas = 0;
                for (std::size_t i = 0; i < a.size() && distintas < 2; ++i) distintas += igual (a[i], b[i]) ? 0 : 1;
                return distintas == 1;
            }
            // one letter more on one side: past the first difference, the rest must line up
            const bool aMasLarga = a.size() == b.size() + 1;
            if (! aMasLarga && b.size() != a.size() + 1) return false;
            const auto corta = aMasLarga ? b.size() : a.size();
            std::size_t i = 0;
            while (i < corta && igual (a[i], b[i])) ++i;
            for (std::size_t j = i; j < corta; ++j)
                if (! (aMasLarga ? igual (a[j + 1], b[j]) : igual (a[j], b[j + 1]))) return false;
            return true;
        }

        bool esNumeroCorto (std::u32string_view s)
        {
            return (s.size() == 1 || s.size() == 2) && std::all_of (s.begin(), s.end(), esDigito);
        }

        std::int32_t valor (std::u32string_view s)
        {
            std::int32_t n = 0;
            for (char32_t c : s) n = n * 10 + static_cast<std::int32_t> (c - U'0');
            return n;
        }

        // "C0RO" and "Intr0": a zero between letters (or before a colon, blank or the end) is an O.
        void ceroPorO (std::u32string& w)
        {
            if (w.size() < 2) return;
            for (std::size_t i = 1; i < w.size(); ++i)
            {
                if (w[i] != U'0' || ! esLetraP (w[i - 1])) continue;
                const bool fin = i + 1 == w.size();
                const char32_t sig = fin ? 0 : w[i + 1];
                if (fin || esLetraP (sig) || sig == U':' || sig == U' ')
                    w[i] = esMinuscula (w[i - 1]) ? U'o' : U'O';
            }
        }

        bool quitarSeparadorInicial (std::u32string& rest)
        {
            if (rest.empty()) return false;
            const char32_t c = rest[0];
            if (c == U':' || c == U',' || c == U'-' || c == 0x2013 || c == 0x2014)
            {
                rest = recortar (std::u32string_view (rest).substr (1));
                return true;
            }
            return false;
        }
    }

    const std::vector<Seccion>& vocabulario()
    {
        static const std::vector<Seccion> v {
            { "primera parte", "Verso", 1 }, { "segunda parte", "Verso", 2 }, { "tercera parte", "Verso", 3 },
            { "cuarta parte", "Verso", 4 }, { "primeira parte", "Verso", 1 }, { "terceira parte", "Verso", 3 },
            { "quarta parte", "Verso", 4 }, { "pre coro", "Pre Coro", 0 }, { "pre estribillo", "Pre Coro", 0 },
            { "pre refrao", "Pre Coro", 0 }, { "pre chorus", "Pre Coro", 0 }, { "post coro", "Post Coro", 0 },
            { "post chorus", "Post Coro", 0 }, { "pos coro", "Post Coro", 0 }, { "intro", "Intro", 0 },
            { "introduccion", "Intro", 0 }, { "introducao", "Intro", 0 }, { "introduction", "Intro", 0 },
            { "verso", "Verso", 0 }, { "estrofa", "Verso", 0 }, { "verse", "Verso", 0 },
            { "precoro", "Pre Coro", 0 }, { "prechorus", "Pre Coro", 0 }, { "postcoro", "Post Coro", 0 },
            { "coro", "Coro", 0 }, { "estribillo", "Coro", 0 }, { "refrao", "Coro", 0 },
            { "refran", "Coro", 0 }, { "chorus", "Coro", 0 }, { "puente", "Puente", 0 },
            { "ponte", "Puente", 0 }, { "bridge", "Puente", 0 }, { "interludio", "Interludio", 0 },
            { "interlude", "Interludio", 0 }, { "instrumental", "Instrumental", 0 }, { "solo", "Solo", 0 },
            { "vamp", "Vamp", 0 }, { "tag", "Tag", 0 }, { "final", "Final", 0 },
            { "outro", "Final", 0 }, { "ending", "Final", 0 }, { "coda", "Final", 0 },
            { "salida", "Final", 0 }, { "rap", "Rap", 0 }, { "exhortacion", "Exhortaci\xC3\xB3n", 0 },
        };
        return v;
    }

    namespace
    {
        // The vocabulary's names by their first letter, each list in the vocabulary's order:
        // a name matches only names that start as it does, and most words of a sheet are
        // looked up on their way to being turned away.
        const std::vector<const Seccion*>& nombresQueEmpiezanPor (char32_t c)
        {
            static const auto porLetra = []
            {
                std::array<std::vector<const Seccion*>, 128> t;
                for (const auto& s : vocabulario())
                    t[static_cast<unsigned char> (s.palabra[0]) & 0x7F].push_back (&s);
                return t;
            }();
            static const std::vector<const Seccion*> ninguno;
            return c < 128 ? porLetra[c] : ninguno;
        }

        // Whether a name of the vocabulary has the text as its whole first word.
        bool empiezaUnNombreDeDosPalabras (std::u32string_view primera)
        {
            if (primera.empty()) return false;
            for (const auto* s : nombresQueEmpiezanPor (primera[0]))
                if (s->palabra.size() > primera.size() && s->palabra[primera.size()] == ' ' && igualAscii (primera, s->palabra.substr (0, primera.size())))
                    return true;
            return false;
        }
    }

    const Seccion* buscarEnVocabulario (std::u32string_view normal)
    {
        if (normal.empty()) return nullptr;
        for (const auto* s : nombresQueEmpiezanPor (normal[0]))
            if (igualAscii (normal, s->palabra)) return s;
        return nullptr;
    }

    namespace
    {
        // The first word's comparison form as analizarNombre makes it (trimmed, past blanks and
        // hyphens, a zero after a letter read as an O, folded), built in a buffer; false when it
        // is longer than any name could be.
        template <std::size_t N>
        bool primeraPalabraComparable (std::u32string_view nombre, std::array<char32_t, N>& buf, std::size_t& n)
        {
            std::size_t a = 0, b = nombre.size();
            while (a < b && (nombre[a] == U' ' || nombre[a] == 0x2007)) ++a;
            while (b > a && (nombre[b - 1] == U' ' || nombre[b - 1] == 0x2007)) --b;
            const auto w = nombre.substr (a, b - a);
            std::size_t k = 0;
            while (k < w.size() && (w[k] == U' ' || w[k] == U'-')) ++k;
            n = 0;
            char32_t anterior = k > 0 ? w[k - 1] : 0;   // a blank or hyphen: no letter
            for (; k < w.size() && w[k] != U' ' && w[k] != U'-'; ++k)
            {
                char32_t c = w[k];
                if (k >= 1 && c == U'0' && esLetraP (anterior))
                {
                    const bool fin = k + 1 == w.size();
                    const char32_t sig = fin ? 0 : w[k + 1];
                    if (fin || esLetraP (sig) || sig == U':' || sig == U' ') c = esMinuscula (anterior) ? U'o' : U'O';
                }
                anterior = c;
                auto p = plegar (c);
                if (p == 0x2013 || p == 0x2014 || p == U'-' || p == U'_') p = U' ';
                if (p == U' ' && (n == 0 || buf[n - 1] == U' ')) continue;
                if (n == N) return false;
                buf[n++] = p;
            }
            while (n > 0 && buf[n - 1] == U' ') --n;
            return true;
        }

        // Whether a section name begins with the first one or two characters of the text
        // (one when it is that short).
        bool puedeEmpezarUnNombre (std::u32string_view texto)
        {
            static const auto comienzos = []
            {
                std::array<bool, 128 * 128> t {};
                for (const auto& s : vocabulario())
                {
                    const auto c0 = static_cast<unsigned char> (s.palabra[0]);
                    const auto c1 = s.palabra.size() > 1 ? static_cast<unsigned char> (s.palabra[1]) : 0u;
                    if (c0 < 128 && c1 < 128) { t[c0 * 128 + c1] = true; t[c0 * 128] = true; }
                }
                return t;
            }();
            if (texto.empty() || texto[0] >= 128) return false;
            const auto c1 = texto.size() > 1 ? texto[1] : 0;
            return c1 < 128 && comienzos[texto[0] * 128 + c1];
        }


        // The names a misspelling is looked for in: one word of five letters or more, in the
        // vocabulary's order.
        const std::vector<const Seccion*>& nombresConErrata()
        {
            static const auto nombres = []
            {
                std::vector<const Seccion*> r;
                for (const auto& s : vocabulario())
                    if (s.palabra.size() >= 5 && s.palabra.find (' ') == std::string_view::npos) r.push_back (&s);
                return r;
            }();
            return nombres;
        }

        // The family a marker of the name gets. A sheet names the same few sections again and
        // again: the last names looked up on this thread are kept with their families.
        std::string tipoDeMarcador (std::string nombre)
        {
            struct Visto { std::string nombre, tipo; };
            thread_local std::array<Visto, 16> vistos;
            thread_local std::size_t siguiente = 0;
            for (const auto& v : vistos)
                if (! v.nombre.empty() && v.nombre == nombre) return v.tipo;
            auto tipo = corvantix::song::mapMarkerToSectionType (nombre).type;
            vistos[siguiente] = { std::move (nombre), tipo };
            siguiente = (siguiente + 1) % vistos.size();
            return tipo;
        }

        // The first name one edit away from the word.
        const Seccion* conUnaErrata (std::u32string_view palabra)
        {
            for (const auto* s : nombresConErrata())
            {
                // one edit changes the length by at most one: longer words need no table
                if (palabra.size() > s->palabra.size() + 1 || s->palabra.size() > palabra.size() + 1) continue;
                if (aUnaEdicion (palabra, s->palabra)) return s;
            }
            return nullptr;
        }
    }

    // Most lines of a sheet are no heading and are turned away here.
    bool puedeSerNombre (std::u32string_view nombre, bool tolerarErrata)
    {
        std::array<char32_t, 24> buf {};   // longer than any name, a number or a misspelling
        std::size_t n = 0;
        if (! primeraPalabraComparable (nombre, buf, n) || n == 0) return false;
        const std::u32string_view n0 (buf.data(), n);
        // Every lookup below but the misspelling compares the first characters as they are.
        if (! (tolerarErrata && n >= 5) && ! puedeEmpezarUnNombre (n0)) return false;
        if (buscarEnVocabulario (n0) != nullptr) return true;
        if (empiezaUnNombreDeDosPalabras (n0)) return true;
        std::size_t digitos = 0;
        while (digitos < n && esDigito (n0[n - 1 - digitos])) ++digitos;
        if ((digitos == 1 || digitos == 2) && n - digitos >= 3 && buscarEnVocabulario (n0.substr (0, n - digitos)) != nullptr) return true;
        return tolerarErrata && n >= 5 && conUnaErrata (n0) != nullptr;
    }

    std::optional<Encabezado> analizarNombre (std::u32string_view nombre, bool aceptarDesconocido, bool soloNombre, bool tolerarErrata)
    {
        if (! aceptarDesconocido && ! puedeSerNombre (nombre, tolerarErrata)) return std::nullopt;
        auto w = recortar (nombre);
        ceroPorO (w);
        if (w.empty()) return std::nullopt;
        const auto palabras = palabrasDe (w);
        if (palabras.empty()) return std::nullopt;

        const std::u32string_view wv (w);
        auto norm = [&] (std::size_t i) { return normalizar (wv.substr (palabras[i].inicio, palabras[i].fin - palabras[i].inicio)); };

        Encabezado e;
        std::size_t cubre = 0;   // index of the last word the name covers
        bool encontrado = false, numeroPegado = false;

        const auto n0 = norm (0);
        // Two words are looked up together only where the first starts a two-word name.
        if (palabras.size() >= 2 && empiezaUnNombreDeDosPalabras (n0))
            if (const auto* s = buscarEnVocabulario (n0 + U" " + norm (1)))
            {
                e.familia = s->familia; e.numero = s->numero; cubre = 1; encontrado = true;
            }
        if (! encontrado)
            if (const auto* s = buscarEnVocabulario (n0))
            {
                e.familia = s->familia; e.numero = s->numero; encontrado = true;
            }
        if (! encontrado)
        {
            std::size_t digitos = 0;
            while (digitos < n0.size() && esDigito (n0[n0.size() - 1 - digitos])) ++digitos;
            if ((digitos == 1 || digitos == 2) && n0.size() - digitos >= 3)
                if (const auto* s = buscarEnVocabulario (std::u32string_view (n0).substr (0, n0.size() - digitos)))
                {
                    e.familia = s->familia;
                    e.numero = valor (std::u32string_view (n0).substr (n0.size() - digitos));
                    encontrado = numeroPegado = true;
                }
        }
        if (! encontrado && tolerarErrata && n0.size() >= 5)
            if (const auto* s = conUnaErrata (n0))
            {
                e.familia = s->familia; e.numero = s->numero; encontrado = true;
            }

        if (! encontrado)
        {
            if (! aceptarDesconocido) return std::nullopt;
            e.nombre = w;
            if (todoEnMayusculas (e.nombre)) e.nombre = enTitulo (e.nombre);
            return e;
        }

        if (! numeroPegado && cubre + 1 < palabras.size())
        {
            const auto siguiente = wv.substr (palabras[cubre + 1].inicio, palabras[cubre + 1].fin - palabras[cubre + 1].inicio);
            bool trasEsVeces = false;
            if (cubre + 2 < palabras.size())
            {
                const auto tras = norm (cubre + 2);
                trasEsVeces = tras == U"x" || tras == U"vez" || tras == U"veces";
            }
            if (esNumeroCorto (siguiente) && ! trasEsVeces)
            {
                e.numero = valor (siguiente);
                ++cubre;
            }
        }

        e.nombre = std::u32string (wv.substr (0, palabras[cubre].fin));

        auto rest = recortar (wv.substr (palabras[cubre].fin));
        while (quitarSeparadorInicial (rest)) {}
        if (const auto n = repeticionesDeTexto (rest); n > 0)
        {
            e.repeticiones = n;
            rest.clear();
        }
        else if (const auto blanco = rest.rfind (U' '); blanco != std::u32string::npos)
        {
            if (const auto m = repeticionesDeTexto (std::u32string_view (rest).substr (blanco + 1)); m > 0)
            {
                e.repeticiones = m;
                rest = recortar (std::u32string_view (rest).substr (0, blanco));
            }
        }
        if (soloNombre && ! rest.empty()) return std::nullopt;
        e.sobrante = rest;

        // The family a marker of that name gets, looked up only for a name that stands.
        const auto tipo = tipoDeMarcador (lector::aTexto (e.nombre));
        {
            std::string familia = tipo;
            std::int32_t numero = -1;
            const auto blanco = tipo.rfind (' ');
            if (blanco != std::string::npos && blanco + 1 < tipo.size()
                && std::all_of (tipo.begin() + static_cast<std::ptrdiff_t> (blanco) + 1, tipo.end(), [] (char c) { return c >= '0' && c <= '9'; }))
            {
                familia = tipo.substr (0, blanco);
                const auto digitos = tipo.substr (blanco + 1);
                numero = digitos.size() > 9 ? 0 : std::stoi (digitos);
            }
            if (! familia.empty() && (familia != "Tag" || e.familia == "Tag"))
            {
                e.familia = familia;
                if (numero >= 0) e.numero = numero;
            }
        }

        const auto entero = rest.empty() ? e.nombre : e.nombre + U" " + rest;
        if (todoEnMayusculas (entero))
        {
            e.nombre = enTitulo (e.nombre);
            rest = enFrase (rest);
        }
        e.indicacion = rest;
        return e;
    }
}
