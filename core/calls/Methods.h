#pragma once

#include "core/calls/Gateway.h"

#include <nlohmann/json.hpp>

/** The method adapters of the gateway: each reads its payload, calls one rule of the core
    and writes the result as JSON. Private to the gateway. */
namespace corvantix::companion { struct OutSong; }

namespace corvantix::cloud
{
    /** The song document of a companion bundle; covered by the bundle hash. */
    nlohmann::json outSongToJson (const companion::OutSong& song);

    using Json = nlohmann::json;

    // Song import and archive names.
    Json m_parseAbletonXML (const Json&);
    Json m_parseAbletonFile (const Json&);
    Json m_parseCSVSections (const Json&);
    ResultWriter p_parseCSVSections (Json);
    Json m_cancionesDelArchivo (const Json&);
    Json m_nombreDeEntradaDelZip (const Json&);

    // Sections, counts and tours.
    Json m_mapMarkerToSectionType (const Json&);
    Json m_isCountSection (const Json&);
    Json m_recorridoDebeOfrecerse (const Json&);
    Json m_recorridoPasosVigentes (const Json&);
    Json m_calculateCountInDuration (const Json&);

    // Timing and grid.
    Json m_detectTimeSignatureFromBeatmap (const Json&);
    Json m_detectTimeSignatureMapFromBeatmap (const Json&);
    Json m_tempoMapToBeatmap (const Json&);
    Json m_calculatePreciseTime (const Json&);
    Json m_resolveEditedGrid (const Json&);
    Json m_desplazarGrilla (const Json&);

    // Chords.
    Json m_transposeChord (const Json&);
    Json m_transformChordLine (const Json&);
    Json m_getSongKeyIndex (const Json&);
    Json m_countSyllables (const Json&);
    Json m_parseChordChart (const Json&);
    ResultWriter p_parseChordChart (Json);

    // Companion bundles.
    Json m_companionBuildBundle (const Json&);
    Json m_companionBuildEventBundle (const Json&);
    Json m_companionBuildVersionsForEvent (const Json&);
    Json m_companionCancionesARecortar (const Json&);

    // USB audio interfaces.
    Json m_parseUsbDescriptors (const Json&);

    // MIDI-cue clipboard.
    Json m_extractCuesInSection (const Json&);
    Json m_buildClipboardSnapshot (const Json&);
    Json m_computePasteForSection (const Json&);
    Json m_destinationHasExistingCues (const Json&);
    Json m_computeDeleteForSection (const Json&);

    // Marker replication and song options.
    Json m_replicarMarcadores (const Json&);
    Json m_detectSongOptionsChanges (const Json&);
    Json m_buildSongOptionsApplyPlan (const Json&);

    // Analysis rules: equal lengths, levelling and guide segmentation.
    Json m_planificarIgualarLargos (const Json&);
    Json m_planificarNivelacion (const Json&);
    Json m_segmentarGuia (const Json&);

    // Section boundary.
    Json m_decideBoundaryAction (const Json&);

    /** A key the method cannot do without. A payload that is not an object fails as the
        JSON library's own lookup does; a missing key raises std::invalid_argument. */
    const Json& requiredMember (const Json& payload, const char* key);
}
