/*
 * Turns phrases and section names into text a speech model can be asked to recognise. Names go
 * through nombreHablado(), which spells out numbers, splits the text into words and, for each
 * word, tries loanword forms, the word itself and then a cut into known pieces. Phrases take the
 * shorter route of adaptarFraseAlModelo(), and construirGramaticaJson() writes the final list. The
 * functions keep no state between calls, and their only shared data are constant tables. Words are
 * compared as UTF-8 bytes, so the vocabulary has to be in lower case to match.
 */
#include "voice/spoken_section.h"

#include <algorithm>
#include <array>
#include <map>

namespace corvantix::voice
{
namespace
{
// Indexed by value, so position 20 holds "veinte"; numerosAPalabras() relies on this order and on
// the table ending there.
const std::array<const char*, 21> cardinales { "cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez",
                                               "once", "doce", "trece", "catorce", "quince", "diecis\xc3\xa9is", "diecisiete",
                                               "dieciocho", "diecinueve", "veinte" };

// Position 0 is a filler that lets the number 1..10 serve as the index. The last literal is split
// because the "c" of "cimo" is a hexadecimal digit and would be read as part of the escape before
// it.
const std::array<const char*, 11> ordinales { "", "primer", "segundo", "tercer", "cuarto", "quinto", "sexto", "s\xc3\xa9ptimo",
                                              "octavo", "noveno", "d\xc3\xa9" "cimo" };

bool esBlanco (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// These tests take unsigned char because plain char may be signed, and bytes from 0x80 up would
// then compare as negative.
bool esDigito (unsigned char c) { return c >= '0' && c <= '9'; }
bool esLetraAscii (unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool esContinuacion (unsigned char c) { return c >= 0x80 && c <= 0xBF; }

std::size_t caracteres (const std::string& s)
{
    // Counts the bytes that start a character: "séptimo" has 8 bytes and gives 7.
    return (std::size_t) std::count_if (s.begin(), s.end(), [] (char c) { return ! esContinuacion ((unsigned char) c); });
}

bool acabaEnVocal (const std::string& s)
{
    if (s.empty())
        return false;
    const auto last = (unsigned char) s.back();
    if (last == 'a' || last == 'e' || last == 'i' || last == 'o' || last == 'u')
        return true;
    // An accented vowel takes two bytes, so its second byte counts only after 0xC3. Other letters
    // with that lead byte, such as ñ and ü, are not taken as vowels here.
    if (s.size() < 2 || (unsigned char) s[s.size() - 2] != 0xC3)
        return false;
    return last == 0xA1 || last == 0xA9 || last == 0xAD || last == 0xB3 || last == 0xBA;   // á é í ó ú
}

std::string unir (const std::vector<std::string>& piezas)
{
    std::string out;
    for (const auto& p : piezas)
    {
        if (! out.empty())
            out += ' ';
        out += p;
    }
    return out;
}

void agregarUnaVez (std::vector<std::string>& lista, const std::string& s)
{
    // A linear search keeps the order of first appearance, which a set would lose.
    if (std::find (lista.begin(), lista.end(), s) == lista.end())
        lista.push_back (s);
}

void buscarCortes (const std::string& palabra, const Vocabulario& vocabulario, std::size_t desde, int maxPartes,
                   std::vector<std::string>& actual, std::vector<std::vector<std::string>>& candidatos)
{
    if (desde == palabra.size())
    {
        // A single piece covering everything is the word itself, not a cut.
        if (actual.size() >= 2)
            candidatos.push_back (actual);
        return;
    }
    // Tested after the end-of-word check, so a cut that uses exactly maxPartes pieces is still
    // accepted.
    if ((int) actual.size() >= maxPartes)
        return;
    // Tries the longest piece first and goes back after each attempt. With "coro" and "puente"
    // known, "coropuente" shrinks to "coro", and the call from byte 4 then finds "puente" and
    // stores the pair.
    for (std::size_t fin = palabra.size(); fin > desde; --fin)
    {
        if (fin < palabra.size() && esContinuacion ((unsigned char) palabra[fin]))
            continue;   // never inside a character
        auto pieza = palabra.substr (desde, fin - desde);
        if (vocabulario.count (pieza) == 0)
            continue;
        actual.push_back (std::move (pieza));
        buscarCortes (palabra, vocabulario, fin, maxPartes, actual, candidatos);
        // actual is shared by all levels of the recursion, so each level must remove its own piece
        // before trying a shorter one.
        actual.pop_back();
    }
}

/** The forms of one text and, into imposibles, the words no form of the model can say. */
std::vector<std::string> formasDe (const std::string& texto, const Vocabulario& vocabulario, std::vector<std::string>& imposibles)
{
    // Digits are spelled out before the split, so "Coro 2" is looked up as "coro" and "dos".
    const auto palabras = palabrasDe (numerosAPalabras (texto));
    std::vector<std::vector<std::string>> opciones;

    for (const auto& palabra : palabras)
    {
        std::vector<std::string> deEsta;
        // Loanword forms need a listed vocabulary, because a form is kept only if each of its
        // pieces is known. They come before the word itself, even when the model knows that word.
        if (! vocabulario.empty())
            if (const auto* prestamo = prestamoDe (palabra))
                for (const auto& forma : *prestamo)
                {
                    const auto piezas = palabrasDe (forma);
                    if (std::all_of (piezas.begin(), piezas.end(), [&] (const std::string& p) { return vocabulario.count (p) > 0; }))
                        deEsta.push_back (forma);
                }

        if (deEsta.empty())
        {
            if (vocabulario.empty() || vocabulario.count (palabra) > 0)
                deEsta.push_back (palabra);
            else if (const auto corte = descomponerPalabra (palabra, vocabulario, 3); ! corte.empty())
                deEsta.push_back (unir (corte));
            else
            {
                // The word is reported and also kept in the form, so the form stays complete and
                // the caller can decide what to do with it.
                agregarUnaVez (imposibles, palabra);
                deEsta.push_back (palabra);
            }
        }
        opciones.push_back (std::move (deEsta));
    }

    std::vector<std::string> primeras;
    // front() is valid because the loop above puts at least one option in each entry.
    for (const auto& o : opciones)
        primeras.push_back (o.front());

    // Variants change one word at a time from the base form, which keeps the list short: words
    // with 3 and 2 options give 1 + 2 + 1 = 4 forms instead of 6. Text without words gives one
    // empty form, which nombreHablado() skips.
    std::vector<std::string> formas { unir (primeras) };
    for (std::size_t w = 0; w < opciones.size(); ++w)
        for (std::size_t k = 1; k < opciones[w].size(); ++k)
        {
            auto variante = primeras;
            variante[w] = opciones[w][k];
            formas.push_back (unir (variante));
        }
    return formas;
}
} // namespace

std::string recortar (const std::string& texto)
{
    std::size_t a = 0, b = texto.size();
    while (a < b && esBlanco (texto[a]))
        ++a;
    while (b > a && esBlanco (texto[b - 1]))
        --b;
    return texto.substr (a, b - a);
}

std::vector<std::string> palabrasDe (const std::string& texto)
{
    std::vector<std::string> palabras;
    std::string actual;
    const auto cerrar = [&]
    {
        if (! actual.empty())
            palabras.push_back (std::move (actual));
        // A moved-from string has an unspecified value, so it is cleared before the next word is
        // gathered.
        actual.clear();
    };

    for (std::size_t i = 0; i < texto.size(); ++i)
    {
        const auto c = (unsigned char) texto[i];
        if (esDigito (c) || esLetraAscii (c))
        {
            actual += (char) ((c >= 'A' && c <= 'Z') ? c + 32 : c);
            continue;
        }
        // Two-byte letters are copied unchanged, case included; only ASCII is lowered. Any other
        // byte ends the word, so "Pre-Coro 2" gives "pre", "coro" and "2".
        if (c == 0xC3 && i + 1 < texto.size())
        {
            const auto d = (unsigned char) texto[i + 1];
            if (esContinuacion (d) && d != 0x97 && d != 0xB7)   // not × nor ÷
            {
                actual += texto[i];
                actual += texto[i + 1];
                ++i;
                continue;
            }
        }
        cerrar();
    }
    cerrar();
    return palabras;
}

std::vector<std::string> palabrasDesconocidas (const std::string& frase, const Vocabulario& vocabulario)
{
    std::vector<std::string> faltan;
    // With no word list nothing can be called unknown, so fraseReconocible() accepts any phrase in
    // that case.
    if (vocabulario.empty())
        return faltan;
    for (const auto& p : palabrasDe (frase))
        if (vocabulario.count (p) == 0)
            agregarUnaVez (faltan, p);
    return faltan;
}

bool fraseReconocible (const std::string& frase, const Vocabulario& vocabulario)
{
    return palabrasDesconocidas (frase, vocabulario).empty();
}

std::vector<std::string> descomponerPalabra (const std::string& palabra, const Vocabulario& vocabulario, int maxPartes)
{
    // A known word also returns empty, so callers must check the vocabulary first to tell "no need
    // to cut" from "cannot be cut".
    if (palabra.empty() || maxPartes < 2 || vocabulario.empty() || vocabulario.count (palabra) > 0)
        return {};

    std::vector<std::vector<std::string>> candidatos;
    std::vector<std::string> actual;
    buscarCortes (palabra, vocabulario, 0, maxPartes, actual, candidatos);
    if (candidatos.empty())
        return {};

    // The last piece is left out because its ending is the word's own and does not depend on the
    // cut.
    const auto vocales = [] (const std::vector<std::string>& c)
    {
        return std::count_if (c.begin(), c.end() - 1, [] (const std::string& p) { return acabaEnVocal (p); });
    };
    const auto diferencia = [] (const std::vector<std::string>& c)
    {
        std::size_t mayor = 0, menor = SIZE_MAX;
        for (const auto& p : c)
            mayor = std::max (mayor, caracteres (p)), menor = std::min (menor, caracteres (p));
        return mayor - menor;
    };
    // Stable: among full ties the longest-first search order decides.
    std::stable_sort (candidatos.begin(), candidatos.end(), [&] (const auto& a, const auto& b)
    {
        // Fewer pieces win, then more cuts after a vowel, then the most even lengths. For
        // "casado", "cas ado" is even but cuts after a consonant and loses; "casa do" and "ca
        // sado" tie with one vowel and a difference of 2, and "casa do" wins because the search
        // found it first.
        if (a.size() != b.size())
            return a.size() < b.size();
        if (vocales (a) != vocales (b))
            return vocales (a) > vocales (b);
        return diferencia (a) < diferencia (b);
    });
    return candidatos.front();
}

AdaptacionFrase adaptarFraseAlModelo (const std::string& frase, const Vocabulario& vocabulario)
{
    AdaptacionFrase r;
    const auto palabras = palabrasDe (frase);
    if (vocabulario.empty())
    {
        r.frase = unir (palabras);
        return r;
    }
    std::vector<std::string> piezas;
    for (const auto& p : palabras)
    {
        // Cuts are limited to two pieces here, against three in formasDe(). A word that cannot be
        // cut is left out of r.frase and appears only in imposibles, so the adapted phrase may be
        // shorter than the one given, or empty.
        if (vocabulario.count (p) > 0)
            piezas.push_back (p);
        else if (const auto corte = descomponerPalabra (p, vocabulario, 2); ! corte.empty())
        {
            r.divididas.push_back (p);
            piezas.insert (piezas.end(), corte.begin(), corte.end());
        }
        else
            r.imposibles.push_back (p);
    }
    r.frase = unir (piezas);
    return r;
}

std::string construirGramaticaJson (const std::vector<std::string>& frases)
{
    std::string out = "[";
    bool primera = true;
    const auto agregar = [&] (const std::string& s)
    {
        if (! primera)
            out += ", ";
        primera = false;
        out += '"';
        for (const char ch : s)
        {
            const auto c = (unsigned char) ch;
            // Quotes and backslashes are escaped and control characters become blanks, so a phrase
            // cannot end its JSON string early. Bytes from 0x80 up pass through, which keeps
            // accents intact.
            if (c == '\\')
                out += "\\\\";
            else if (c == '"')
                out += "\\\"";
            else if (c < 0x20)
                out += ' ';
            else
                out += ch;
        }
        out += '"';
    };

    for (const auto& f : frases)
    {
        auto frase = recortar (f);
        if (frase.empty())
            continue;
        for (std::size_t i = 0; i < frase.size(); ++i)
        {
            const auto c = (unsigned char) frase[i];
            if (c >= 'A' && c <= 'Z')
                frase[i] = (char) (c + 32);
            else if (c == 0xC3 && i + 1 < frase.size())
            {
                const auto d = (unsigned char) frase[i + 1];
                // Capitals with lead byte 0xC3 lie 0x20 below their small letters: É is C3 89 and
                // becomes C3 A9. 0x97 is the sign ×, which has no small form.
                if (d >= 0x80 && d <= 0x9E && d != 0x97)
                    frase[i + 1] = (char) (d + 0x20);
                if (esContinuacion (d))
                    ++i;
            }
        }
        agregar (frase);
    }
    // Added even when no phrase was given, so the list is never empty and speech outside the
    // phrases has an entry to fall on.
    agregar ("[unk]");
    return out + "]";
}

const std::vector<std::string>* prestamoDe (const std::string& palabra)
{
    // Being static, the table outlives the call, so the returned pointer stays valid. Keys are in
    // lower case, as palabrasDe() delivers words.
    static const std::map<std::string, std::vector<std::string>> tabla {
        { "refrain", { "re fren", "refr\xc3\xa1n", "ref rain" } },
        { "interlude", { "inter lu dio", "inter lu de" } },
    };
    const auto it = tabla.find (palabra);
    return it != tabla.end() ? &it->second : nullptr;
}

std::string numerosAPalabras (const std::string& texto)
{
    std::string out, digitos;
    const auto cerrar = [&]
    {
        if (digitos.empty())
            return;
        // The length test comes before stoi, so a long run of digits cannot overflow it. "07"
        // becomes "siete", while "25" and "007" stay as digits.
        const int valor = digitos.size() <= 2 ? std::stoi (digitos) : -1;
        out += (valor >= 0 && valor <= 20) ? std::string (cardinales[(std::size_t) valor]) : digitos;
        digitos.clear();
    };
    for (const char c : texto)
    {
        if (esDigito ((unsigned char) c))
        {
            digitos += c;
            continue;
        }
        cerrar();
        out += c;
    }
    // Needed for text that ends in digits, where no later character closes the run.
    cerrar();
    return out;
}

int numeroFinal (const std::string& texto)
{
    const auto t = recortar (texto);
    std::size_t inicio = t.size();
    while (inicio > 0 && esDigito ((unsigned char) t[inicio - 1]))
        --inicio;
    const auto digitos = t.size() - inicio;
    // Three or more digits give 0 whatever their value, which also keeps stoi within range. "Coro
    // 02" gives 2, and "Coro 12" gives 0 because it is above 10.
    if (digitos == 0 || digitos >= 3)
        return 0;
    const int valor = std::stoi (t.substr (inicio));
    return valor >= 1 && valor <= 10 ? valor : 0;
}

FormasHabladas nombreHablado (const std::string& nombre, const Vocabulario& vocabulario)
{
    FormasHabladas r;
    const auto limpio = recortar (nombre);
    if (limpio.empty())
        return r;

    for (const auto& f : formasDe (limpio, vocabulario, r.imposibles))
        if (! f.empty())
            agregarUnaVez (r.formas, f);

    // A numbered name also gets its ordinal form: "Coro 2" gives "coro dos" first and then
    // "segundo coro". A name that is only "2" leaves an empty base, whose empty form is skipped,
    // so just "dos" remains.
    if (const int n = numeroFinal (limpio); n != 0)
    {
        auto base = limpio;
        while (! base.empty() && esDigito ((unsigned char) base.back()))
            base.pop_back();
        base = recortar (base);
        for (const auto& f : formasDe (base, vocabulario, r.imposibles))
            if (! f.empty())
                agregarUnaVez (r.formas, std::string (ordinales[(std::size_t) n]) + " " + f);
    }
    return r;
}
} // namespace corvantix::voice
