#pragma once

#include <cstdint>
#include <memory>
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
        std::vector<AcordeEnColumna> acordes;

        FilaP() = default;
        FilaP (const FilaP& o) : tipo (o.tipo), texto (o.texto), acordes (o.acordes), notas (o.notas ? std::make_unique<Notas> (*o.notas) : nullptr) {}
        FilaP (FilaP&&) noexcept = default;
        FilaP& operator= (const FilaP& o) { if (this != &o) *this = FilaP (o); return *this; }
        FilaP& operator= (FilaP&&) noexcept = default;

        /** The end indication, in UTF-8; empty for most rows. */
        const std::string& indicacion() const { return notas ? notas->indicacion : ninguna().indicacion; }
        void ponerIndicacion (std::string texto) { if (notas || ! texto.empty()) propias().indicacion = std::move (texto); }
        const std::vector<std::string>& sugerencias() const { return notas ? notas->sugerencias : ninguna().sugerencias; }
        std::vector<std::string>& sugerenciasPropias() { return propias().sugerencias; }

    private:
        // What few rows carry, apart: a long sheet keeps every row until its answer is written.
        struct Notas
        {
            std::string indicacion;
            std::vector<std::string> sugerencias;
        };
        std::unique_ptr<Notas> notas;
        Notas& propias() { if (! notas) notas = std::make_unique<Notas>(); return *notas; }
        static const Notas& ninguna() { static const Notas n; return n; }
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
