/*
 * Turns one line of a sheet into a Linea by decoding and trimming it and putting it through a
 * fixed series of tests, where the first to accept it settles the type. The series runs key line,
 * tablature, heading, degrees, chord row, parentheses, known indication, site text and loose mark,
 * and lyrics take what is left, so moving a test changes the result for lines that two of them
 * accept. The public function puts a per-thread memory keyed by the text in front of that series.
 * The key passed as tono is the one value carried from line to line: the first key line fills it
 * and later ones leave it alone.
 */
#include "core/chords/pegado/Clasificacion.h"

#include "core/chords/lector/GramaticaDeAcordes.h"
#include "core/chords/lector/Grados.h"
#include "core/chords/lector/LeerFila.h"
#include "core/chords/lector/SugerenciaDeFila.h"
#include "core/chords/lector/Tablatura.h"
#include "core/chords/lector/TextoDeFila.h"
#include "core/chords/pegado/Encabezados.h"
#include "core/chords/pegado/Filas.h"
#include "core/chords/pegado/Nombres.h"
#include "core/chords/pegado/Recordados.h"
#include "core/chords/pegado/TextoPegado.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace corvantix::acordes::pegado
{
    namespace
    {
        // Prefixes compared with the line's comparison form. A final blank makes the word need
        // something after it, so "modula " does not match "modular". "letra " only makes the line
        // a candidate: what follows it is looked up in the vocabulary.
        constexpr std::array<std::string_view, 17> kInicioDeIndicacion {
            "se repite", "se repiten", "repetir ", "rasgueo", "arpegiado", "arpegio", "sube de tono", "sube medio tono",
            "sube un tono", "baja de tono", "baja medio tono", "modula ", "solo voz", "solo voces", "vocals only", "so voz", "letra " };
        // These must be the whole line. "repetir" stands here for the bare word, while "repetir "
        // in the list above takes it with words after it.
        constexpr std::array<std::string_view, 7> kIndicacionSola { "todos", "tutti", "bis", "all", "repeat", "repete", "repetir" };
        constexpr std::array<std::string_view, 10> kPalabrasDelSitio {
            "afinacion", "afinacao", "tuning", "letra y musica", "autor:", "autores:", "ver mas acordes", "imprimir", "reportar error", "ritmo:" };
        // Words a lyric may also open with, so they count only when a digit or a colon follows:
        // "capo 2" is site text and "capo de" is not.
        constexpr std::array<std::string_view, 6> kPalabrasConNumero { "capo", "cejilla", "capotraste", "bpm", "tempo", "compas" };

        bool contiene (std::u32string_view s, std::u32string_view parte) { return s.find (parte) != std::u32string_view::npos; }

        // n is the text's comparison form, made once for the tests that read it.
        bool esTextoDelSitio (std::u32string_view s, std::u32string_view n)
        {
            if (! s.empty() && s[0] == 0xA9) return true;
            if (empiezaConAscii (n, "(c) ") || empiezaConAscii (n, "copyright")) return true;
            for (const auto p : kPalabrasDelSitio)
                if (empiezaConAscii (n, p)) return true;
            for (const auto p : kPalabrasConNumero)
                if (empiezaConAscii (n, p) && n.size() > p.size())
                {
                    // Skips the blanks after the word: in "bpm 120" i goes from 3 to 4 and stops
                    // at the 1.
                    auto i = p.size();
                    while (i < n.size() && n[i] == U' ') ++i;
                    if (i < n.size() && (esDigito (n[i]) || n[i] == U':')) return true;
                }
            // Takes page counters such as "pagina 1 de 3"; the size test comes first because n[7]
            // is read next.
            if (empiezaConAscii (n, "pagina ") && n.size() > 7 && esDigito (n[7]) && contiene (n.substr (7), U" de "))
                return true;
            return false;
        }
    }

    bool esTextoDelSitio (std::u32string_view s) { return esTextoDelSitio (s, normalizar (s)); }

    bool esIndicacionSuelta (std::u32string_view s)
    {
        std::size_t marca = 0;
        // A mark counts only at its exact length: "**" and "///" are refused. marca is how many
        // characters are cut before the text is judged.
        if (s.size() >= 2 && s[0] == U'*' && s[1] != U'*') marca = 1;
        else if (s.size() >= 3 && s[0] == U'/' && s[1] == U'/' && s[2] != U'/') marca = 2;
        else if (! s.empty() && s[0] == 0x2192) marca = 1;
        else return false;

        const auto r = recortar (s.substr (marca));
        // The limits keep longer lyrics that happen to open with a mark out of the indications: 40
        // characters, at least one letter, and no second "*", which also refuses "*texto*".
        if (r.empty() || r.size() > 40) return false;
        if (contiene (r, U"*")) return false;
        if (std::none_of (r.begin(), r.end(), esLetraP)) return false;
        // Blanks are counted one by one, so five allow six words set apart by single blanks.
        return std::count (r.begin(), r.end(), U' ') <= 5;
    }

    const lector::Fila& Linea::fila() const
    {
        // A shared empty reading, so the reference returned stays valid for a line that kept none.
        static const lector::Fila ninguna;
        return lectura ? *lectura : ninguna;
    }

    // The view points into the string this line owns and must not outlive it.
    std::u32string_view Linea::textoDeIndicacion() const { return indicacion ? std::u32string_view (*indicacion) : std::u32string_view(); }

    Linea clasificar (std::u32string_view linea, std::optional<std::u32string>& tono)
    {
        // Goes through UTF-8 so that both entries use the same memory of lines and the result
        // holds its text in that form.
        return clasificar (lector::aTexto (linea), tono);
    }

    namespace
    {
        // Every line of a sheet is decoded for its classification: into storage kept per
        // thread, which a very long line gives back. A classification inside another (none
        // today) would decode into storage of its own.
        class LineaDecodificada
        {
        public:
            // ocupada() is read while caracteres is bound and set only afterwards: the first
            // object on a thread takes the shared string, and one made while it lives falls back
            // on propia.
            explicit LineaDecodificada (std::string_view texto) : caracteres (ocupada() ? propia : compartida())
            {
                if (&caracteres != &propia) ocupada() = true;
                lector::aCaracteresEn (texto, caracteres);
            }
            ~LineaDecodificada()
            {
                // An object that used its own storage must leave the flag alone, or it would free
                // the shared string while the outer one still reads it.
                if (&caracteres == &propia) return;
                ocupada() = false;
                // Swapping with an empty string releases the memory, which clear() need not do; up
                // to 4096 characters the capacity stays for the next line.
                if (caracteres.capacity() > 4096) std::u32string().swap (caracteres);
            }
            // caracteres may refer to this object's own propia, so a copied reference would point
            // into the other object.
            LineaDecodificada (const LineaDecodificada&) = delete;
            LineaDecodificada& operator= (const LineaDecodificada&) = delete;

            std::u32string_view vista() const { return caracteres; }

        private:
            static std::u32string& compartida()
            {
                thread_local std::u32string s;
                return s;
            }
            static bool& ocupada()
            {
                thread_local bool b = false;
                return b;
            }
            std::u32string propia;
            std::u32string& caracteres;
        };
    }

    namespace
    {
        // Classifies a line; deTono tells a key line, whose classification is no function of
        // its text alone (it sets the sheet's key once).
        Linea clasificarUna (std::string texto, std::optional<std::u32string>& tono, bool& deTono);

        // A single owner means a copy of the value itself, while the shared overload below just
        // adds an owner. Having both under one name lets copiaConTexto treat its four pointers
        // alike, and null stays null.
        template <typename T>
        std::unique_ptr<const T> copiaDe (const std::unique_ptr<const T>& p)
        {
            return p ? std::make_unique<const T> (*p) : nullptr;
        }

        template <typename T>
        std::shared_ptr<const T> copiaDe (const std::shared_ptr<const T>& p)
        {
            return p;
        }

        // A line's classification is a function of its text: the lines classified lately are
        // kept with it.
        using LineasRecordadas = Recordados<Linea>;

        // Written field by field because the unique pointers make Linea impossible to copy. A
        // field added to Linea has to be added here too, or lines answered from memory would come
        // back without it.
        Linea copiaConTexto (const Linea& o, std::string texto)
        {
            Linea l;
            l.texto = std::move (texto);
            l.acordes = copiaDe (o.acordes);
            l.lectura = copiaDe (o.lectura);
            l.encabezado = copiaDe (o.encabezado);
            l.indicacion = copiaDe (o.indicacion);
            l.sugerenciaDeLectura = o.sugerenciaDeLectura;
            l.repeticiones = o.repeticiones;
            l.tipo = o.tipo;
            l.indicacionReconocida = o.indicacionReconocida;
            l.textoDelSitio = o.textoDelSitio;
            l.gradosDeSuSeccion = o.gradosDeSuSeccion;
            return l;
        }
    }

    Linea clasificar (std::string texto, std::optional<std::u32string>& tono)
    {
        bool deTono = false;
        // Empty and overlong lines are classified directly and never take a place in the memory.
        if (texto.empty() || texto.size() > LineasRecordadas::kLargoMaximo) return clasificarUna (std::move (texto), tono, deTono);
        thread_local LineasRecordadas recordadas;
        bool nueva = false;
        // The slot is looked up before texto is moved away. The reference is still held while
        // clasificarUna runs, which must therefore not call back into this function, since that
        // could change the slots.
        auto& c = recordadas.lugarDe (texto, nueva);
        if (c.conValor) return copiaConTexto (c.valor, std::move (texto));
        auto l = clasificarUna (std::move (texto), tono, deTono);
        // A text is stored only when its slot was already there, so a line met once costs no extra
        // copy. Key lines are left out: a remembered one would be answered without setting the key
        // of the next sheet.
        if (! nueva && ! deTono)
        {
            // Kept without its text, since a later hit moves the caller's own string into the
            // copy.
            c.valor = copiaConTexto (l, std::string());
            c.conValor = true;
        }
        return l;
    }

    namespace
    {
        Linea clasificarUna (std::string texto, std::optional<std::u32string>& tono, bool& deTono)
        {
            Linea l;
            l.texto = std::move (texto);
            // linea looks into this object's storage, so it has to live until the last test is
            // done. linea keeps its leading blanks for the readings that count columns; t is the
            // trimmed form.
            const LineaDecodificada decodificada (l.texto);
            const std::u32string_view linea = decodificada.vista();
            const auto t = recortado (linea);
            if (t.empty()) return l;

            if (const auto p = t.find (U':'); p != std::u32string::npos)
            {
                const auto antes = normalizar (std::u32string_view (t).substr (0, p));
                if (antes == U"tono" || antes == U"tonalidad" || antes == U"key" || antes == U"tom")
                {
                    // In "Tono: Sol" p is 4 and v is "Sol". A value with a blank inside, or one
                    // that does not read as a chord, makes this no key line and the tests below go
                    // on.
                    const auto v = recortar (std::u32string_view (t).substr (p + 1));
                    if (! v.empty() && v.find (U' ') == std::u32string::npos)
                    {
                        const auto a = lector::acordeEnAmericano (lector::aTexto (v), false);
                        if (! a.empty())
                        {
                            // Set even when the sheet already has its key, because the effect of
                            // such a line depends on the sheet. The line returns with type vacia,
                            // so it gives no row.
                            deTono = true;
                            if (! tono) tono = lector::aCaracteres (a);
                            return l;
                        }
                    }
                }
            }

            if (lector::esLineaDeTablatura (t))
            {
                l.tipo = TipoDeLinea::tablatura;
                return l;
            }
            if (auto e = leerEncabezado (linea))
            {
                l.tipo = TipoDeLinea::encabezado;
                l.encabezado = std::make_shared<const Encabezado> (std::move (*e));
                return l;
            }
            // Only the type is settled here; turning degrees into chords waits for filasDe, which
            // has the key.
            if (lector::filaDeGrados (linea, false))
            {
                l.tipo = TipoDeLinea::grados;
                return l;
            }
            auto fila = lector::leerFila (linea);
            // Taken while the reading is whole, as fila may be moved into the line further down.
            l.sugerenciaDeLectura = lector::sugerenciaDeLectura (fila);
            // Past its row the reading serves only to cut a lyric's "*" tail (a chord line may be
            // read as lyrics later): a long sheet keeps it for the lines that have one.
            const bool conEstrella = linea.find (U'*') != std::u32string_view::npos;
            if (fila.tipo == lector::TipoDeFila::Acordes)
            {
                l.tipo = TipoDeLinea::acordes;
                LineaDeAcordes a;
                // Takes the untrimmed line, the same text leerFila read, so the columns of the
                // reading fit it.
                a.fila = filaDeAcordes (linea, fila);
                const auto cuenta = cuentaDe (fila);
                a.repeticiones = cuenta.repeticiones;
                a.columnaDeLaCuenta = cuenta.columna;
                a.hayCuenta = cuenta.marcada;
                a.acordeAmbiguo = fila.acordeAmbiguo;
                a.latina = fila.latina;
                l.acordes = std::make_shared<const LineaDeAcordes> (std::move (a));
                // The move comes last: the row, the count and both flags have been read from fila
                // by now.
                if (conEstrella) l.lectura = std::make_unique<const lector::Fila> (std::move (fila));
                return l;
            }
            if (conEstrella)
                l.lectura = std::make_unique<const lector::Fila> (std::move (fila));
            // Reached only when the chord reading refused the line, so chords in parentheses that
            // it accepts stay a chord row.
            if (t.front() == U'(' && t.back() == U')')
            {
                l.tipo = TipoDeLinea::indicacion;
                return l;
            }
            std::u32string n;
            // Past 48 characters a line is not tried as a known indication, and n stays empty.
            const bool corta = t.size() <= 48;
            if (corta)
            {
                n = normalizar (t);
                bool indicacion = false, decidido = false;
                for (const auto p : kInicioDeIndicacion)
                {
                    if (! empiezaConAscii (n, p)) continue;
                    // A matching prefix closes the question even when it fails: "letra " with a
                    // remainder outside the vocabulary is not tried against the whole-line words.
                    decidido = true;
                    if (p == "letra ")
                        indicacion = buscarEnVocabulario (std::u32string_view (n).substr (p.size())) != nullptr;
                    else
                        indicacion = true;
                    break;
                }
                if (! decidido)
                    indicacion = std::any_of (kIndicacionSola.begin(), kIndicacionSola.end(), [&] (std::string_view w) { return igualAscii (n, w); });
                if (indicacion)
                {
                    l.tipo = TipoDeLinea::indicacion;
                    l.indicacionReconocida = true;
                    std::u32string sinCuenta (t);
                    if (const auto q = t.rfind (U'('); q != std::u32string::npos && q >= 1)
                        if (const auto r = repeticionesDeTexto (std::u32string_view (t).substr (q)); r > 0)
                        {
                            l.repeticiones = r;
                            sinCuenta = recortar (std::u32string_view (t).substr (0, q));
                        }
                    if (! sinCuenta.empty()) l.indicacion = std::make_unique<const std::u32string> (std::move (sinCuenta));
                    return l;
                }
            }
            // Short lines reuse n, long ones make their own form in the public function. The
            // qualifier is needed because the two-argument overload in the unnamed namespace hides
            // that one.
            if (corta ? esTextoDelSitio (t, n) : pegado::esTextoDelSitio (t))
            {
                l.tipo = TipoDeLinea::indicacion;
                l.textoDelSitio = true;
                return l;
            }
            if (esIndicacionSuelta (t))
            {
                l.tipo = TipoDeLinea::indicacion;
                return l;
            }
            l.tipo = TipoDeLinea::letra;
            return l;
        }
    }
}
