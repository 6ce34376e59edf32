#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace corvantix::net
{
/** The passes the session server hands a device that showed the right code, as a cookie the
    browser sends back by itself. A device that presents one was here before with the code:
    its code is checked at once, past every limit meant for guessers, so no stranger's guessing
    keeps it out. Passes live as long as the code (one server run). Pure; the caller locks. */
class PasesDeDispositivo
{
public:
    static constexpr size_t maxPases = 1024;
    static constexpr size_t longitud = 32;   // hex digits: 128 random bits

    /** A new pass; past `maxPases` the oldest is forgotten. */
    std::string emitir();
    /** Whether `pase` was issued and not forgotten; every stored pass is compared in full. */
    bool conoce (std::string_view pase) const;
    void olvidarTodos() { pases.clear(); aprobados.clear(); }

    /** The person let in the device holding `pase` with this id and role: when it comes back
        in this run with all three, it is let in again without asking. */
    void recordarAprobado (std::string_view pase, std::string_view deviceId, std::string_view papel);
    bool fueAprobado (std::string_view pase, std::string_view deviceId, std::string_view papel) const;
    /** A device refused, removed or dismissed asks the person again next time. */
    void olvidarAprobado (std::string_view pase);

private:
    struct Aprobado
    {
        std::string pase, deviceId, papel;
    };
    std::deque<std::string> pases;
    std::deque<Aprobado> aprobados;   // at most one per pass, no more than `maxPases`
};

/** The name of the cookie that carries the pass. */
inline constexpr std::string_view nombreDelPase = "corvantix_pase";

/** The pass in a request's "Cookie" headers; empty when there is none of the right form. */
std::string paseDeLaPeticion (std::string_view request);
/** The pass a response's "Set-Cookie" header gives; empty when there is none. */
std::string paseDeLaRespuesta (std::string_view response);
/** The header line (with its CR LF) that gives a device its pass. */
std::string cabeceraDelPase (std::string_view pase);
/** `response` with `headerLine` inserted right after its status line. */
std::string conCabecera (std::string response, std::string_view headerLine);
} // namespace corvantix::net
