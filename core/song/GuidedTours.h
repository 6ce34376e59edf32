#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** The two decisions about a guided tour of the interface that the native side owns: whether
    it should be offered right now, and which of its declared steps are valid on the screen
    at this moment, with the variant chosen for each. Pure functions, any thread.
*/
namespace corvantix::recorridos
{
    struct EntradaDeOferta
    {
        bool hayMarca = false;                  // the user has a mark of having seen the tour
        std::int32_t versionDeLaMarca = 0;
        std::int32_t versionVigente = 1;
        std::int64_t cuentaCreadaEnMs = 0;      // 0 or less: unknown
        std::int64_t lanzamientoEnMs = 0;
        bool ofrecerACuentasExistentes = false;
        bool modoElegido = false;
        bool pantallaPrincipal = false;
        bool transporteDetenido = false;
        bool sinVentanaAbierta = false;
        bool sinSesionAjena = false;
        bool sinEnVivo = false;
    };

    struct DecisionDeOferta
    {
        bool ofrecer = false;
        std::string motivo;   // why not; empty when offered

        bool operator== (const DecisionDeOferta&) const = default;
    };

    struct VarianteDeAncla
    {
        std::vector<std::string> anclas;    // the first is the anchor the step points at
        bool escena = false;                // needs no anchor on screen
        std::vector<std::string> requiere;
    };

    enum class TipoDePaso : std::int32_t
    {
        portada = 0,
        paso = 1,
        tarjeta = 2,
        cierre = 3
    };

    struct PasoDeclarado
    {
        TipoDePaso tipo = TipoDePaso::paso;
        std::vector<std::string> requiere;
        bool sinAncla = false;   // an ordinary step may show without an anchor
        std::vector<VarianteDeAncla> variantes;
    };

    struct PasoVigente
    {
        std::int32_t indice = 0;
        std::int32_t variante = -1;

        bool operator== (const PasoVigente&) const = default;
    };

    struct PasosDelRecorrido
    {
        std::vector<PasoVigente> pasos;
        int conTarjeta = 0;
        bool ofrecible = false;   // at least two steps show a card
    };

    /** The first rule that applies: "ya-visto", "cuenta-existente", "modo", "pantalla",
        "transporte", "ventana", "sesion", "en-vivo", else offered. */
    DecisionDeOferta debeOfrecerse (const EntradaDeOferta& entrada);

    PasosDelRecorrido pasosVigentes (const std::vector<PasoDeclarado>& pasos, const std::vector<std::string>& anclasPresentes,
                                     const std::vector<std::string>& disponibles);
}
