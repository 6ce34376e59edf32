/*
 * Judges how the previous session ended from the marker it left behind. escribirMarca and
 * leerMarca turn the marker into JSON and back; juzgarSesionAnterior weighs it against crash
 * reports, boot and shutdown times and, if needed, the system's event log. The verdict then
 * becomes a short text for the page or a log line. necesitaElRegistroDeEventos can be asked first,
 * so that the log is fetched only when it could change the result.
 */
#include "app/shell/SessionVerdict.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace corvantix::observability
{
namespace
{
    const char* firmaDeGolpe (bool instalada) { return instalada ? "windows-abrupt-exit" : "windows-abrupt-exit-propia"; }

    // The one ending that sets informar and a signature; the others leave both at their defaults.
    void deGolpe (JuicioDeSesion& j, bool instalada)
    {
        j.fin = 1;
        j.informar = true;
        j.firma = firmaDeGolpe (instalada);
    }

    bool terminaEn (const std::string& text, const std::string& end)
    {
        // The size test must come first: with a shorter text the subtraction would wrap and
        // compare would throw.
        return text.size() >= end.size() && text.compare (text.size() - end.size(), end.size(), end) == 0;
    }

    std::string minusculas (std::string text)
    {
        std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return text;
    }
} // namespace

std::string escribirMarca (const MarcaDeSesion& m)
{
    nlohmann::json j;
    j["pid"] = m.pid;
    j["inicioMs"] = m.inicioMs;
    j["ultimaSenalMs"] = m.ultimaSenalMs;
    j["memoriaLibreMb"] = m.memoriaLibreMb;
    j["version"] = m.version;
    j["instalada"] = m.instalada;
    // With the replace handler, invalid UTF-8 in version becomes a replacement character; the
    // default handler would make dump throw.
    return j.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<MarcaDeSesion> leerMarca (const std::string& text)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const auto j = nlohmann::json::parse (text, nullptr, false);
    if (j.is_discarded() || ! j.is_object())
        return std::nullopt;

    // contains has to precede j[key], since reading a missing key of a const object is undefined.
    // The two times are required; the other fields fall back to defaults when absent or of the
    // wrong type.
    const auto entero = [&j] (const char* key) { return j.contains (key) && j[key].is_number_integer(); };
    if (! entero ("inicioMs") || ! entero ("ultimaSenalMs"))
        return std::nullopt;

    MarcaDeSesion m;
    m.inicioMs = j["inicioMs"].get<int64_t>();
    m.ultimaSenalMs = j["ultimaSenalMs"].get<int64_t>();
    m.memoriaLibreMb = entero ("memoriaLibreMb") ? j["memoriaLibreMb"].get<int64_t>() : -1;
    m.version = j.contains ("version") && j["version"].is_string() ? j["version"].get<std::string>() : std::string();
    m.instalada = j.contains ("instalada") && j["instalada"].is_boolean() && j["instalada"].get<bool>();
    m.pid = j.contains ("pid") && j["pid"].is_number_unsigned() ? j["pid"].get<uint32_t>() : 0;
    return m;
}

JuicioDeSesion juzgarSesionAnterior (const std::optional<std::string>& marca, const std::vector<std::string>& volcados, int64_t s1, int64_t s2,
                                     const std::optional<RegistroDeEventos>& registro, bool instaladaAhora)
{
    JuicioDeSesion j;
    // No marker, or one that is empty or only white space, leaves fin at 0, a normal close.
    if (! marca.has_value() || std::all_of (marca->begin(), marca->end(), [] (unsigned char c) { return std::isspace (c) != 0; }))
        return j;

    const auto m = leerMarca (*marca);
    if (! m.has_value())
    {
        // The marker can't say which build wrote it, so the current build's kind stands in. Times
        // stay 0 and free memory -1.
        j.instalada = instaladaAhora;
        deGolpe (j, instaladaAhora);
        return j;
    }

    const auto h = m->ultimaSenalMs;
    j.ultimaSenalMs = h;
    // Whole minutes, rounded down: 150000 ms gives 2. A last signal earlier than the start gives
    // 0.
    j.minutos = std::max<int64_t> (0, (h - m->inicioMs) / 60000);
    j.memoriaLibreMb = m->memoriaLibreMb;
    j.instalada = m->instalada;

    if (m->pid != 0)
    {
        // The leading dash keeps process 234 from claiming "corvantix-1700000000-1234.dmp". A pid
        // of 0 means unknown and skips the search.
        const auto end = "-" + std::to_string (m->pid) + ".dmp";
        for (const auto& name : volcados)
            if (terminaEn (minusculas (name), end))
            {
                j.fin = 2;
                return j;
            }
    }

    // A shutdown at most 90 seconds after the last signal explains the ending: signal at 1000000,
    // shutdown at 1060000, difference 60000.
    if (s2 > 0 && s2 - h >= 0 && s2 - h <= 90000)
    {
        j.fin = 3;
        return j;
    }

    if (s2 > 0 && s2 - h >= 90001 && h < s1)
    {
        // The log is usable only if it reaches back to the last signal; otherwise an earlier event
        // could be absent from it.
        if (! registro.has_value() || registro->desdeMs <= 0 || registro->desdeMs > h)
        {
            j.fin = 4;
            return j;
        }

        // Picks the earliest event after the last signal, whatever order the list is in.
        const EventoDelSistema* primero = nullptr;
        for (const auto& e : registro->eventos)
            if (e.time > h && (primero == nullptr || e.time < primero->time))
                primero = &e;

        // With the last signal at 1000000, a first event at 1200000 with a nonzero flag means an
        // abrupt end; flag 0, or an event at 1050000, means the machine went down.
        if (primero == nullptr)
            j.fin = 4;
        else if (primero->flag != 0 && primero->time - h >= 90001)
            deGolpe (j, m->instalada);
        else
            j.fin = 3;
        return j;
    }

    // A last signal before the boot means a restart came in between. Otherwise the machine has
    // been up since, and the program ended alone.
    if (h < s1)
        j.fin = 3;
    else
        deGolpe (j, m->instalada);
    return j;
}

bool necesitaElRegistroDeEventos (const std::optional<std::string>& marca, const std::vector<std::string>& volcados, int64_t s1, int64_t s2)
{
    // Ending 4 arises only where the log is consulted, so a trial run without one shows whether it
    // matters. The false affects only an unreadable marker, which ends as 1 either way.
    return juzgarSesionAnterior (marca, volcados, s1, s2, std::nullopt, false).fin == 4;
}

const char* textoDelFin (int32_t fin)
{
    switch (fin)
    {
        case 1: return "de-golpe";
        case 2: return "con-volcado";
        case 3: return "equipo-reiniciado";
        case 4: return "no-se-sabe";
        default: return "se-cerro-bien";
    }
}

std::string lineaDeRegistro (const JuicioDeSesion& j, const std::string& ultimaSenalTexto)
{
    // The literal is split before "al" because a hex escape takes every hex digit that follows,
    // and the a would join \xb1.
    const auto detalles = "dur\xc3\xb3 " + std::to_string (j.minutos) + " min, \xc3\xbaltima se\xc3\xb1" "al "
                          + (ultimaSenalTexto.empty() ? std::string ("desconocida") : ultimaSenalTexto) + ", memoria libre "
                          + (j.memoriaLibreMb < 0 ? std::string ("?") : std::to_string (j.memoriaLibreMb)) + " MB, "
                          + (j.instalada ? "instalada" : "compilaci\xc3\xb3n propia");
    switch (j.fin)
    {
        case 1: return "[PREV-SESSION] termin\xc3\xb3 de golpe: " + detalles;
        case 2: return "[PREV-SESSION] termin\xc3\xb3 con volcado (lo sube su propio camino): " + detalles;
        case 3: return "[PREV-SESSION] el equipo se apag\xc3\xb3 o reinici\xc3\xb3 con la app abierta (no se avisa): " + detalles;
        case 4: return "[PREV-SESSION] no se sabe c\xc3\xb3mo termin\xc3\xb3: el registro de eventos de Windows no contest\xc3\xb3 (no se avisa): " + detalles;
        default: return {};
    }
}

bool esCompilacionInstalada (const std::string& carpetaDelPrograma, const std::string& carpetaBase)
{
    // An empty base would otherwise accept a program folder of just "\corvantix\current".
    if (carpetaDelPrograma.empty() || carpetaBase.empty())
        return false;

    // Makes spellings comparable: "C:/Base/" becomes "c:\base", so with that base
    // "C:\Base\Corvantix\current\" counts as installed. A subfolder of it doesn't.
    const auto normal = [] (std::string text)
    {
        for (auto& c : text)
            c = c == '/' ? '\\' : (char) std::tolower ((unsigned char) c);
        while (! text.empty() && text.back() == '\\')
            text.pop_back();
        return text;
    };
    return normal (carpetaDelPrograma) == normal (carpetaBase) + "\\corvantix\\current";
}
} // namespace corvantix::observability
