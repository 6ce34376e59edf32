/*
 * Translates between JSON and the audio planners. Each method copies its input array into typed
 * values, calls one planning function and writes the plan back under keys that match the plan's
 * fields. The decisions are left to the planners, and nothing is kept between calls.
 */
#include "core/calls/Methods.h"

#include "core/audio/GuideSegments.h"
#include "core/audio/LevellingPlan.h"
#include "core/audio/TrimPlan.h"
#include "core/calls/FieldReaders.h"

#include <cmath>
#include <limits>

namespace corvantix::cloud
{
    namespace
    {
        /** A number truncated toward zero and held at the 64-bit limits; anything else is 0. */
        std::int64_t lengthOf (const Json& v)
        {
            // Unsigned values go first because the JSON library counts them as integers too, and a
            // value above the signed limit would wrap to a negative length.
            if (v.is_number_unsigned())
            {
                const auto u = v.get<std::uint64_t>();
                return u > static_cast<std::uint64_t> (std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                                  : static_cast<std::int64_t> (u);
            }
            if (v.is_number_integer())
                return v.get<std::int64_t>();
            if (v.is_number_float())
            {
                const double d = v.get<double>();
                if (std::isnan (d))
                    return 0;
                // The limit is 2^63, since the largest 64-bit integer has no exact double. Casting
                // a double outside the range is undefined, so 1e30 is held at the maximum here,
                // while 1500.9 goes on to become 1500.
                if (d >= 9.2233720368547758e18)
                    return std::numeric_limits<std::int64_t>::max();
                if (d <= -9.2233720368547758e18)
                    return std::numeric_limits<std::int64_t>::min();
                return static_cast<std::int64_t> (d);
            }
            return 0;
        }
    }

    Json m_planificarIgualarLargos (const Json& p)
    {
        // An entry that is not a number becomes 0 instead of being dropped, so the lengths keep
        // the positions they had in the request.
        std::vector<std::int64_t> largos;
        for (const auto& e : getArray (p, "largos"))
            largos.push_back (lengthOf (e));
        const auto plan = audio::planificarIgualarLargos (largos);
        return { { "largoObjetivo", plan.largoObjetivo },
                 { "aplicar", plan.aplicar },
                 { "pareceIncompleto", plan.pareceIncompleto },
                 { "sospechosas", plan.sospechosas },
                 { "relleno", plan.relleno } };
    }

    Json m_planificarNivelacion (const Json& p)
    {
        std::vector<audio::CancionMedida> canciones;
        // A song without measurements is still passed on, marked as not valid and with a peak of
        // -200, so that it keeps its place in the list.
        for (const auto& e : getArray (p, "canciones"))
            canciones.push_back ({ getString (e, "id", ""), getBool (e, "valida", false), getDouble (e, "lufs", 0.0),
                                   getDouble (e, "picoDbfs", -200.0) });
        // The reference stays optional because 0 is itself a level and could not stand for an
        // absent one.
        const auto plan = audio::planificarNivelacion (canciones, getOptionalDouble (p, "referenciaLufs"));
        Json songs = Json::array();
        for (const auto& c : plan.canciones)
            songs.push_back ({ { "id", c.id }, { "gananciaDb", c.gananciaDb }, { "topada", c.topada }, { "medida", c.medida } });
        return { { "hayReferencia", plan.hayReferencia }, { "referenciaLufs", plan.referenciaLufs }, { "canciones", std::move (songs) } };
    }

    Json m_segmentarGuia (const Json& p)
    {
        std::vector<float> envelope;
        // A value that is not a number counts as silence; skipping it would move every later
        // envelope value one place forward.
        for (const auto& e : getArray (p, "envolvente"))
            envelope.push_back (e.is_number() ? e.get<float>() : 0.0f);

        audio::OpcionesSegmentacion o;
        // Writes a field only if its key is present. Reading unconditionally would replace the
        // defaults of the options with the 0.0 fallback.
        const auto option = [&p] (const char* key, double& field) {
            if (findMember (p, key) != nullptr)
                field = getDouble (p, key, 0.0);
        };
        option ("hopSeg", o.hopSeg);
        option ("silencioInternoSeg", o.silencioInternoSeg);
        option ("duracionMinimaSeg", o.duracionMinimaSeg);
        option ("margenSeg", o.margenSeg);
        option ("separadorSeg", o.separadorSeg);
        option ("duracionTotalSeg", o.duracionTotalSeg);

        Json blocks = Json::array();
        for (const auto& b : audio::segmentarGuia (envelope, o))
            blocks.push_back ({ { "inicioSeg", b.inicioSeg }, { "finSeg", b.finSeg }, { "offsetEnRecorteSeg", b.offsetEnRecorteSeg } });
        return { { "bloques", std::move (blocks) } };
    }
}
