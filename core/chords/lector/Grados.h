#pragma once

#include <string>
#include <string_view>

// Rows written in scale degrees ("1 4 5 1", "ii7 V7 I", "1/3", "V/V") and their
// rewriting as chord letters in a key, columns kept.
namespace corvantix::acordes::lector
{
    struct Grado
    {
        std::int32_t semitonos = 0;  // above the tonic, accidental included
        bool menor = false;          // written as a lower-case Roman numeral
        std::int32_t numero = 0;     // the digit when the degree is one plain digit
        std::u32string calidad;      // between the number and the "/"
        bool conBarra = false;
        bool barraEsBajo = false;    // an Arabic "/" part is a bass; a Roman one a secondary function
        std::int32_t barra = 0;
    };

    bool leerGrado (std::u32string_view texto, Grado& grado);

    bool filaDeGrados (std::string_view linea, bool deSuSeccion);
    /** The same over a row already decoded. */
    bool filaDeGrados (std::u32string_view caracteres, bool deSuSeccion);
    inline bool esFilaDeGrados (std::string_view linea) { return filaDeGrados (linea, false); }
    /** The same test with one degree enough, for a line alone under a heading. */
    inline bool esFilaDeGradosDeSuSeccion (std::string_view linea) { return filaDeGrados (linea, true); }

    /** The row in chord letters, or empty when the key is unreadable or it is no degree row. */
    std::string gradosEnLetras (std::string_view grados, std::string_view tono, bool deSuSeccion);
}
