/*
 * Converts part numbers to compact range text and back, and sorts HTTP answers into the classes an
 * upload by parts acts on. Encoding and decoding both sort and drop repeats, so a list of valid
 * part numbers survives the round trip in ascending order. Classification looks at the action
 * first, then the status, then searches the answer's raw text without parsing it.
 */
#include "cloud/PartsVocabulary.h"

#include <algorithm>

namespace corvantix::cloud
{
// parte has no word of its own and gives "?", as would a value outside the enum.
const char* palabraDeAccion (AccionPorPartes a)
{
    switch (a)
    {
        case AccionPorPartes::iniciar: return "iniciar";
        case AccionPorPartes::firmar: return "firmar";
        case AccionPorPartes::estado: return "estado";
        case AccionPorPartes::completar: return "completar";
        case AccionPorPartes::abortar: return "abortar";
        case AccionPorPartes::parte: break;
    }
    return "?";
}

// Takes the list by value because it sorts it. For 5, 2, 1, 3, 2 the list becomes 1, 2, 3, 5 and
// the text "1-3,5".
std::string codificarRangos (std::vector<int> numbers)
{
    std::sort (numbers.begin(), numbers.end());
    // unique removes only neighbouring repeats, so the sort must come first. A repeat left in
    // would also break a run, as each step looks for exactly one more.
    numbers.erase (std::unique (numbers.begin(), numbers.end()), numbers.end());
    std::string out;
    size_t i = 0;
    while (i < numbers.size())
    {
        // Skipped one at a time so that no run starts below 1: 0, 1, 2 gives "1-2".
        if (numbers[i] < 1)
        {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        if (! out.empty())
            out += ',';
        out += std::to_string (numbers[i]);
        if (j > i)
            out += "-" + std::to_string (numbers[j]);
        i = j + 1;
    }
    return out;
}

namespace
{
/** 1 to 6 decimal digits with a value from 1 to 10,000; -1 otherwise. */
int numeroDeParte (std::string_view s)
{
    // Six digits at most keep the sum far inside int. Leading zeros are accepted, so "000012" is
    // 12.
    if (s.empty() || s.size() > 6)
        return -1;
    int v = 0;
    for (char c : s)
    {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return (v >= 1 && v <= 10000) ? v : -1;
}
} // namespace

// A bad piece is dropped without losing the others: "1-3,x,5-4,9" gives 1, 2, 3, 9. The 10,000
// ceiling on each number also bounds how far one range can expand.
std::vector<int> decodificarRangos (std::string_view text)
{
    std::vector<int> out;
    size_t start = 0;
    // The <= lets an empty last piece be visited, and start then passes the size and ends the
    // loop. Empty text yields an empty list this way.
    while (start <= text.size())
    {
        auto end = text.find (',', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto piece = text.substr (start, end - start);
        if (const auto dash = piece.find ('-'); dash != std::string_view::npos)
        {
            const int a = numeroDeParte (piece.substr (0, dash));
            const int b = numeroDeParte (piece.substr (dash + 1));
            // An unreadable end is -1, so b >= a refuses it too. "1-2-3" splits at the first dash,
            // and its "2-3" half isn't a number.
            if (a > 0 && b >= a)
                for (int n = a; n <= b; ++n)
                    out.push_back (n);
        }
        else if (const int n = numeroDeParte (piece); n > 0)
        {
            out.push_back (n);
        }
        start = end + 1;
    }
    std::sort (out.begin(), out.end());
    out.erase (std::unique (out.begin(), out.end()), out.end());
    return out;
}

namespace detalle
{
bool contiene (std::string_view text, std::string_view piece) { return text.find (piece) != std::string_view::npos; }
// The quotes keep a name from matching inside a longer one. Keys and values both match, since the
// text isn't parsed.
bool traeNombre (std::string_view text, std::string_view name) { return contiene (text, "\"" + std::string (name) + "\""); }
bool traeError (std::string_view text) { return traeNombre (text, "error"); }
} // namespace detalle

// The order of the tests matters: narrow cases come before the general ones for the same status.
// Whatever no rule recognises ends as otroFallo.
ClaseDeRespuesta clasificarRespuestaPorPartes (AccionPorPartes accion, int status, std::string_view text)
{
    using C = ClaseDeRespuesta;
    using namespace detalle;
    if (status <= 0)
        return C::otroFallo;
    // Answers to parte are judged by their own error texts and always return here, so the backend
    // rules below never see them. A 403 splits by text: a signature mismatch gives apagado, while
    // an expired or denied request gives firmaVencida.
    if (accion == AccionPorPartes::parte)
    {
        if (status >= 200 && status <= 299) return C::aceptada;
        if (status == 404 && contiene (text, "NoSuchUpload")) return C::perdida;
        if (status == 403 && contiene (text, "SignatureDoesNotMatch")) return C::apagado;
        if (status == 403 && (contiene (text, "Request has expired") || contiene (text, "AccessDenied"))) return C::firmaVencida;
        return C::otroFallo;
    }
    if (status == 401) return C::sesionRechazada;
    // Must precede the 2xx test, which would otherwise report a 202 still being verified as
    // aceptada.
    if (status == 202 && contiene (text, "verificando")) return C::verificando;
    if (status >= 200 && status <= 299) return C::aceptada;
    if (status == 400)
    {
        for (auto n : { "disposicion_invalida", "cuerpo_invalido", "accion_desconocida", "audioFileId_required", "uploadId_invalido",
                        "tamano_de_parte_invalido", "parte_fuera_de_rango" })
            if (traeNombre (text, n))
                return C::noAplica;
        return C::otroFallo;
    }
    // The "error" member decides: a 404 carrying it is an ordinary failure, and one without it
    // reads as apagado.
    if (status == 404) return traeError (text) ? C::otroFallo : C::apagado;
    if (status == 409) return traeNombre (text, "faltan_partes") ? C::faltanPartes : C::otroFallo;
    if (status == 410) return traeNombre (text, "subida_por_partes_perdida") ? C::perdida : C::otroFallo;
    if (status == 422) return traeNombre (text, "por_partes_no_aplica") ? C::noAplica : C::otroFallo;
    if (status == 501 && traeNombre (text, "por_partes_apagado")) return C::apagado;
    // A 501 without its quoted name also lands here. A 503 with no "error" member gives
    // puertaSinError, except for abortar, where it is otroFallo.
    if (status >= 500 && status <= 599)
        return (accion == AccionPorPartes::abortar || traeError (text)) ? C::otroFallo : C::puertaSinError;
    return C::otroFallo;
}
} // namespace corvantix::cloud
