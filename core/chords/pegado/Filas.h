#pragma once

#include "core/chords/pegado/Clasificacion.h"
#include "core/chords/pegado/Registros.h"

#include <utility>
#include <vector>

// The rows of a block from a range of classified lines: lyrics filled against the
// chords above them, tails moved into end indications, degree rows written as chords.
namespace corvantix::acordes::pegado
{
    std::vector<FilaP> filasDe (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta, const Contexto& contexto);
    FilaP filaDeAcordes (std::u32string_view texto, const lector::Fila& fila);
    /** The column of a reading's tail mark, and whether it has one. */
    std::pair<std::uint64_t, bool> corteDeLaCola (const lector::Fila& fila, bool soloAsterisco);
    std::string conLaColaAlFinal (std::u32string_view texto, std::uint64_t columna, std::u32string_view cola);
    /** A reading's repeat count and the column of the last mark that states one. */
    struct CuentaDeFila
    {
        std::int32_t repeticiones = 0;
        std::uint64_t columna = 0;
        bool marcada = false;
    };
    CuentaDeFila cuentaDe (const lector::Fila& fila);

    /** One count per row filasDe gives over the same range (none but for chord lines). */
    std::vector<CuentaDeFila> lecturasDeAcordes (const std::vector<Linea>& lineas, std::size_t desde, std::size_t hasta);
    void repeticionDeLaUnicaFila (BloqueP& bloque, const std::vector<CuentaDeFila>& lecturas);

    std::u32string sinEspaciosFinales (std::u32string_view texto);
    std::string_view sinEspaciosFinales (std::string_view texto);
}
