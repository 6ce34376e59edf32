#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The records the stages of the pasted-sheet importer hand to each other. Plain values;
// UTF-32 texts are the importer's working type, UTF-8 texts are codes, families and the
// rows' texts.
namespace corvantix::acordes::pegado
{
    struct Opciones
    {
        std::string tono;   // the caller's song key, UTF-8, may be empty
    };

    struct Contexto
    {
        bool hayAcordesEnLetras = false;
        bool hayAcordesLatinos = false;
        std::string tono;
    };

    struct Encabezado
    {
        std::u32string nombre;
        std::u32string indicacion;
        std::int32_t repeticiones = 0;
        std::string familia;
        std::int32_t numero = 0;
        bool textoFijo = false;          // a tablature heading: its block is fixed text
        std::u32string resto;            // read as the block's first row
        std::u32string sobrante;         // words after the section name, as written
    };

    struct AcordeEnColumna
    {
        std::uint64_t columna = 0;
        std::string acorde;
        bool operator== (const AcordeEnColumna&) const = default;
    };

    struct FilaP
    {
        std::string_view tipo;           // "acordes", "letra", "indicacion" or "textoFijo", always a literal
        std::string texto;               // UTF-8: a sheet's rows are kept until its answer is written
        std::string indicacion;
        std::vector<std::string> sugerencias;
        std::vector<AcordeEnColumna> acordes;
    };

    struct BloqueP
    {
        bool conNombre = false;
        std::u32string nombre;
        std::u32string indicacion;
        std::int32_t repeticiones = 1;
        bool repeticionesEscritas = false;
        std::string familia;
        std::int32_t numero = 0;
        std::int32_t repiteA = -1;       // index of the earlier block this one repeats
        bool textoFijo = false;
        bool vacio = false;
        std::vector<std::string> sugerencias;
        std::vector<FilaP> filas;
    };
}
