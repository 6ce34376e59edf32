/*
 * Orders the installed ASIO drivers for trial by comparing the words of their names with those of
 * the output devices. Each name is cut into plain lower-case words, and candidatosDeDriverAsio
 * sorts the drivers into three groups, asking esDriverAsioGenerico first and
 * salidaQueCoincideConElDriver only for the rest. A match comes from a shared word or from a table
 * that ties a maker to its model lines. Beyond constant tables, no state is kept between calls.
 */
#include "engine/output/AsioDriverMatching.h"

#include <algorithm>
#include <set>
#include <utility>

namespace corvantix::audio
{
namespace
{
/** A maker's word in driver names and one of its model lines in output names. */
struct AliasDeMarca
{
    const char* marca;
    const char* modelo;
    int regla;   // 0: the word alone or followed by a digit; 1: followed by a digit, or alone before a word starting with one; 2: exactly the word
};

// marca is looked up among the driver's own words and modelo among the output's, by plain
// comparison, so both must be written as palabras gives them: lower-case ASCII without blanks. A
// marca that ownWord rejects could not match.
const std::vector<AliasDeMarca>& aliasDeMarca()
{
    static const std::vector<AliasDeMarca> table {
        { "focusrite", "scarlett", 0 }, { "focusrite", "clarett", 0 }, { "steinberg", "ur", 1 },
        { "presonus", "audiobox", 0 },  { "presonus", "studio", 1 },   { "motu", "m2", 2 },
        { "motu", "m4", 2 },            { "motu", "m6", 2 },           { "audient", "id", 1 },
        { "audient", "evo", 1 },
    };
    return table;
}

// Words too common to tell one maker from another. ownWord drops them from the driver's side only,
// which is why studio can stand here and still serve as a model in the alias table.
const std::set<std::string>& palabrasComunes()
{
    static const std::set<std::string> words {
        "asio", "driver", "drivers", "usb", "audio", "device", "devices", "interface", "wdm", "x64", "x86",
        "bit", "for", "the", "and", "de", "del", "la", "el", "y", "line", "out", "output", "outputs", "in",
        "input", "speakers", "speaker", "altavoces", "bocinas", "headphones", "auriculares", "audifonos",
        "digital", "analog", "analogue", "series", "pro", "studio", "mk", "mkii", "multi", "channel", "low",
        "latency", "generic", "sound", "card", "hd", "control", "panel", "salida", "salidas",
    };
    return words;
}

/** U+00C0 to U+00FF by the low six bits of the second UTF-8 byte; 0 for the two signs. */
char letraSinAcento (unsigned char second)
{
    static const char table[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuytsaaaaaaaceeeeiiiidnooooo\0ouuuuyty";
    // Sixty-four entries plus the literal's terminator. A letter lost or added would shift the
    // later ones to the wrong characters.
    static_assert (sizeof (table) == 65);
    return table[second & 0x3f];
}

bool isAsciiAlnum (unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isLetter (char c) { return c >= 'a' && c <= 'z'; }

bool has (const std::vector<std::string>& w, const char* x) { return std::find (w.begin(), w.end(), x) != w.end(); }

bool hasPair (const std::vector<std::string>& w, const char* x, const char* y)
{
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == x && w[i + 1] == y)
            return true;
    return false;
}

/** x is m followed directly by a digit. */
bool followedByDigit (const std::string& x, const std::string& m)
{
    return x.size() > m.size() && x.compare (0, m.size(), m) == 0 && isDigit (x[m.size()]);
}

// Whether a driver's word can identify its maker. Single characters, bare numbers and tags such as
// v2 would match unrelated outputs.
bool ownWord (const std::string& w)
{
    if (w.size() < 2 || std::all_of (w.begin(), w.end(), isDigit))
        return false;
    if (w[0] == 'v' && std::all_of (w.begin() + 1, w.end(), isDigit))
        return false;   // a version tag
    return palabrasComunes().count (w) == 0;
}

// Short model names need the stricter rules. Under rule 1, id accepts id14, or id followed by 14,
// but not id alone. Under rule 2, m4 accepts only m4, so m42 does not pass.
bool matchesModel (const std::vector<std::string>& o, const AliasDeMarca& row)
{
    const std::string m = row.modelo;
    for (size_t i = 0; i < o.size(); ++i)
    {
        const auto& x = o[i];
        if (row.regla == 2)
        {
            if (x == m)
                return true;
            continue;
        }
        if (followedByDigit (x, m))
            return true;
        if (row.regla == 0 && x == m)
            return true;
        if (row.regla == 1 && x == m && i + 1 < o.size() && ! o[i + 1].empty() && isDigit (o[i + 1][0]))
            return true;
    }
    return false;
}
} // namespace

std::vector<std::string> palabras (const std::string& texto)
{
    std::vector<std::string> out;
    std::string word;
    // Does nothing on an empty word, so a run of separators gives no empty entries.
    auto end = [&] { if (! word.empty()) out.push_back (std::exchange (word, {})); };
    const size_t n = texto.size();
    for (size_t i = 0; i < n;)
    {
        const auto c = (unsigned char) texto[i];
        if (isAsciiAlnum (c))
        {
            word += (char) ((c >= 'A' && c <= 'Z') ? c + 32 : c);
            ++i;
        }
        else if (c == 0xC3 && i + 1 < n)
        {
            const auto second = (unsigned char) texto[i + 1];
            const char folded = (second >= 0x80 && second <= 0xBF) ? letraSinAcento (second) : 0;
            if (folded != 0)
                word += folded;
            else
                end();
            i += 2;
        }
        else if (c >= 0x80)
        {
            end();
            ++i;
            // The continuation bytes are skipped with their lead byte, so the loop resumes at the
            // next character.
            while (i < n && (unsigned char) texto[i] >= 0x80 && (unsigned char) texto[i] <= 0xBF)
                ++i;
        }
        else if (c == '-' && word.size() == 1 && isLetter (word[0]) && i + 1 < n && isAsciiAlnum ((unsigned char) texto[i + 1]))
            ++i;   // M-Audio, E-MU: one word
        else
        {
            end();
            ++i;
        }
    }
    end();
    return out;
}

bool esDriverAsioGenerico (const std::string& nombre)
{
    const auto w = palabras (nombre);
    if (w.empty())
        return false;
    if (has (w, "asio4all") || has (w, "flexasio") || has (w, "asio2wasapi") || has (w, "realtek"))
        return true;
    if ((has (w, "generic") || has (w, "magix")) && hasPair (w, "low", "latency"))
        return true;
    // A hyphen joins words only after a single letter, so a name written Built-in arrives as built
    // and in, and one with a hyphen after vb arrives as a pair.
    if ((has (w, "built") && has (w, "in")) || has (w, "voicemeeter") || hasPair (w, "vb", "audio") || has (w, "vbaudio"))
        return true;
    // A prefix test, so a number after the word does not hide it.
    if (std::any_of (w.begin(), w.end(), [] (const std::string& x) { return x.rfind ("vaio", 0) == 0; }))
        return true;
    if (has (w, "fl") && has (w, "studio"))
        return true;
    return has (w, "asiolink") || hasPair (w, "asio", "link") || has (w, "rearoute") || has (w, "jackrouter");
}

// Outputs are tried in the order given, and both kinds of match are tested on one before the next.
// An earlier output matched through the alias table therefore wins over a later one that shares a
// word.
std::string salidaQueCoincideConElDriver (const std::string& driver, const std::vector<std::string>& salidas)
{
    std::vector<std::string> own;
    for (auto& w : palabras (driver))
        if (ownWord (w))
            own.push_back (w);
    if (own.empty())
        return {};
    for (const auto& salida : salidas)
    {
        const auto o = palabras (salida);
        for (const auto& d : own)
            for (const auto& x : o)
                if (x == d || followedByDigit (x, d))
                    return salida;
        // Serves the driver that names only its maker when the output names only the model.
        for (const auto& row : aliasDeMarca())
            if (std::find (own.begin(), own.end(), row.marca) != own.end() && matchesModel (o, row))
                return salida;
    }
    return {};
}

std::vector<CandidatoDeDriverAsio> candidatosDeDriverAsio (const std::vector<std::string>& drivers, const std::string& ultimoQueSono,
                                                           const std::vector<std::string>& salidas)
{
    std::vector<CandidatoDeDriverAsio> matched, generic, rest;
    std::set<std::string> seen;
    for (const auto& name : drivers)
    {
        // Exact repeats are dropped, so the driver looked for below can be in one group only.
        if (! seen.insert (name).second)
            continue;
        // Asked before the match, because a generic driver's name can also share a word with an
        // output and would then be placed among the matched ones.
        if (esDriverAsioGenerico (name))
            generic.push_back ({ name, MotivoDeCandidatoAsio::Generico, {} });
        else if (auto salida = salidaQueCoincideConElDriver (name, salidas); ! salida.empty())
            matched.push_back ({ name, MotivoDeCandidatoAsio::CoincideConLaSalida, salida });
        else
            rest.push_back ({ name, MotivoDeCandidatoAsio::OrdenDeJuce, {} });
    }
    // The move stays inside the group: a generic driver that sounded last still comes after the
    // drivers that match an output. Its salida is kept and only the reason changes. A name no
    // longer installed moves nothing.
    if (! ultimoQueSono.empty())
        for (auto* group : { &matched, &generic, &rest })
        {
            auto it = std::find_if (group->begin(), group->end(), [&] (const CandidatoDeDriverAsio& c) { return c.nombre == ultimoQueSono; });
            if (it == group->end())
                continue;
            // Copied before the erase, which invalidates the iterator.
            auto moved = *it;
            moved.motivo = MotivoDeCandidatoAsio::UltimoQueSono;
            group->erase (it);
            group->insert (group->begin(), moved);
        }
    std::vector<CandidatoDeDriverAsio> out;
    for (auto* group : { &matched, &generic, &rest })
        out.insert (out.end(), group->begin(), group->end());
    return out;
}

const char* textoDelMotivo (MotivoDeCandidatoAsio motivo)
{
    switch (motivo)
    {
        case MotivoDeCandidatoAsio::UltimoQueSono: return "ultimo que sono";
        case MotivoDeCandidatoAsio::CoincideConLaSalida: return "coincide con la salida";
        case MotivoDeCandidatoAsio::Generico: return "generico";
        case MotivoDeCandidatoAsio::OrdenDeJuce: return "orden de JUCE";
    }
    return "";
}
} // namespace corvantix::audio
