/*
 * Adapts JSON payloads to the rules for sections, tours, timing, chords, cues, replication and
 * song options. Optional keys take a fallback value or reach their parser as a JSON null, while
 * the few a method cannot do without go through requiredMember, which throws. Parsing comes first,
 * then the rule, then the answer, so a throw while reading means the rule has not run. Paste,
 * delete and apply results are only returned, not carried out here. The one object that outlives a
 * call is a constant null.
 */
#include "core/calls/Methods.h"

#include "core/calls/BoundaryForms.h"
#include "core/calls/CueForms.h"
#include "core/calls/FieldReaders.h"
#include "core/calls/OptionForms.h"
#include "core/calls/TimeForms.h"
#include "core/calls/TourForms.h"
#include "core/chords/ChordSymbols.h"
#include "core/chords/KeyNames.h"
#include "core/song/CountInSchedule.h"
#include "core/song/GridPhase.h"
#include "core/song/GuidedTours.h"
#include "core/song/MarkerReplication.h"
#include "core/song/MetreDetection.h"
#include "core/song/SectionTypes.h"
#include "core/song/Syllables.h"

#include <stdexcept>

namespace corvantix::cloud
{
    namespace
    {
        /** A metre key is read only when present; a present value of any kind goes to parseTs. */
        timing::TimeSignature metreOf (const Json& p, const char* key)
        {
            const auto* v = findMember (p, key);
            return v != nullptr ? parseTs (*v) : timing::TimeSignature {};
        }

        // Returns a reference into the payload, or to one shared null that lives as long as the
        // program, so a parser can be handed the result directly. The payload must outlive the
        // reference, which is why callers parse it at once.
        const Json& memberOr (const Json& p, const char* key)
        {
            static const Json null;
            const auto* v = findMember (p, key);
            return v != nullptr ? *v : null;
        }

        std::optional<std::string> busFilter (const Json& p) { return parseOptionalString (p, "busFilter"); }
    }

    const Json& requiredMember (const Json& payload, const char* key)
    {
        if (! payload.is_object())
            return payload[key];   // the JSON library's own type error for a lookup in a non-object
        // find is used because operator[] on a const object requires the key to exist; a missing
        // one would be undefined behaviour instead of an exception.
        const auto it = payload.find (key);
        if (it == payload.end())
            throw std::invalid_argument (std::string ("missing required key \"") + key + "\"");
        // A key that is present with a null value counts as found and is returned as it is; what
        // null means is left to the parser that receives it.
        return *it;
    }

    //==== sections, counts and tours ====

    Json m_mapMarkerToSectionType (const Json& p)
    {
        const auto m = song::mapMarkerToSectionType (getString (p, "name", ""));
        return { { "type", m.type }, { "cleanName", m.cleanName } };
    }

    Json m_isCountSection (const Json& p) { return state::isCountSection (getString (p, "name", "")); }

    // With an empty payload the mark is absent at version 0 while the current version is 1, and
    // the conditions about screen, transport and session are false. A caller must therefore state
    // each favourable condition explicitly.
    Json m_recorridoDebeOfrecerse (const Json& p)
    {
        recorridos::EntradaDeOferta e;
        e.hayMarca = getBool (p, "hayMarca", false);
        e.versionDeLaMarca = getInt (p, "versionDeLaMarca", 0);
        e.versionVigente = getInt (p, "versionVigente", 1);
        e.cuentaCreadaEnMs = getInt64 (p, "cuentaCreadaEnMs", 0);
        e.lanzamientoEnMs = getInt64 (p, "lanzamientoEnMs", 0);
        e.ofrecerACuentasExistentes = getBool (p, "ofrecerACuentasExistentes", false);
        e.modoElegido = getBool (p, "modoElegido", false);
        e.pantallaPrincipal = getBool (p, "pantallaPrincipal", false);
        e.transporteDetenido = getBool (p, "transporteDetenido", false);
        e.sinVentanaAbierta = getBool (p, "sinVentanaAbierta", false);
        e.sinSesionAjena = getBool (p, "sinSesionAjena", false);
        e.sinEnVivo = getBool (p, "sinEnVivo", false);
        const auto d = recorridos::debeOfrecerse (e);
        return { { "ofrecer", d.ofrecer }, { "motivo", d.motivo } };
    }

    Json m_recorridoPasosVigentes (const Json& p)
    {
        const auto r = recorridos::pasosVigentes (parsePasosDeclarados (memberOr (p, "pasos")), leerTextos (p, "anclasPresentes"),
                                                  leerTextos (p, "disponibles"));
        // Starts as an explicit array so that an answer without steps is written as [] and not as
        // null.
        auto pasos = Json::array();
        for (const auto& paso : r.pasos)
            pasos.push_back ({ { "indice", paso.indice }, { "variante", paso.variante } });
        return { { "pasos", std::move (pasos) }, { "conTarjeta", r.conTarjeta }, { "ofrecible", r.ofrecible } };
    }

    // The fallbacks describe two bars of 4/4. The tempo has no such musical default: a missing bpm
    // reaches the rule as 0.
    Json m_calculateCountInDuration (const Json& p)
    {
        return state::calculateCountInDuration (getDouble (p, "bpm", 0.0), getInt (p, "numerator", 4), getInt (p, "denominator", 4),
                                                getInt (p, "largoEnCompases", 2));
    }

    //==== timing and grid ====

    Json m_detectTimeSignatureFromBeatmap (const Json& p)
    {
        return tsToJson (timing::detectTimeSignatureFromBeatmap (parseBeatmap (memberOr (p, "beatmap"))));
    }

    Json m_detectTimeSignatureMapFromBeatmap (const Json& p)
    {
        return tsMapToJson (timing::detectTimeSignatureMapFromBeatmap (parseBeatmap (memberOr (p, "beatmap"))));
    }

    // The tempo map, duration, metre, metre map and grid offset are all read before the beats are
    // laid out. A missing metre is a default TimeSignature, and a missing map reaches its parser
    // as null.
    Json m_tempoMapToBeatmap (const Json& p)
    {
        const auto tempo = parseTempoMap (memberOr (p, "tempoMap"));
        const auto duration = getDouble (p, "duration", 0.0);
        const auto metre = metreOf (p, "timeSignature");
        const auto metreMap = parseTsMap (memberOr (p, "timeSignatureMap"));
        const auto beats = timing::tempoMapToBeatmap (tempo, duration, metre, metreMap, getDouble (p, "desfaseGrilla", 0.0));
        // Hours of music at any tempo fit; a duration beyond that would answer tens of megabytes.
        constexpr std::size_t maxBeatsAnswered = 100000;
        // Checked after the beats exist but before their much larger JSON form is built. Exactly
        // 100000 beats still pass; at 120 beats a minute that is 50000 seconds, nearly 14 hours.
        if (beats.size() > maxBeatsAnswered)
            throw std::length_error ("beatmap of more than " + std::to_string (maxBeatsAnswered) + " beats");
        return beatmapToJson (beats);
    }

    Json m_calculatePreciseTime (const Json& p)
    {
        return timing::calculatePreciseTime (getDouble (p, "beat", 0.0), parseTempoMap (memberOr (p, "tempoMap")));
    }

    Json m_resolveEditedGrid (const Json& p)
    {
        // The grid before the edit. The braces below fill GridState by position, so their order
        // must follow its members: beatmap, tempo map, metre map, offset.
        const auto& prev = getObject (p, "previous");
        timing::GridState previous { parseBeatmap (memberOr (prev, "beatmap")), parseTempoMap (memberOr (prev, "tempoMap")),
                                     parseTsMap (memberOr (prev, "timeSignatureMap")), getDouble (prev, "desfaseGrilla", 0.0) };

        // The detected maps are read whatever hasDetectedGrid says; the flag travels with them and
        // the rule decides what to use.
        const auto& ed = getObject (p, "edit");
        timing::GridEdit edit;
        edit.hasDetectedGrid = getBool (ed, "hasDetectedGrid", false);
        edit.detectedBeatmap = parseBeatmap (memberOr (ed, "detectedBeatmap"));
        edit.detectedTempoMap = parseTempoMap (memberOr (ed, "detectedTempoMap"));
        edit.detectedTimeSignatureMap = parseTsMap (memberOr (ed, "detectedTimeSignatureMap"));
        edit.bpmEdited = getBool (ed, "bpmEdited", false);
        edit.timeSignatureEdited = getBool (ed, "timeSignatureEdited", false);

        // The new tempo, metre and duration sit at the top level of the payload, beside "edit" and
        // not inside it. The edit only carries flags saying whether tempo or metre was edited.
        const auto bpm = getDouble (p, "bpm", 0.0);
        const auto metre = metreOf (p, "timeSignature");
        const auto r = timing::resolveEditedGrid (previous, edit, bpm, metre, getDouble (p, "duration", 0.0));
        return { { "replaced", r.replaced },
                 { "beatmap", beatmapToJson (r.grid.beatmap) },
                 { "tempoMap", tempoMapToJson (r.grid.tempoMap) },
                 { "timeSignatureMap", tsMapToJson (r.grid.timeSignatureMap) },
                 { "desfaseGrilla", r.grid.desfaseGrilla } };
    }

    // Shifts the beats by delta and lets the given points follow them, answering both lists
    // together with what the rule reports as moved.
    Json m_desplazarGrilla (const Json& p)
    {
        const auto beatmap = parseBeatmap (memberOr (p, "beatmap"));
        const auto delta = getDouble (p, "delta", 0.0);
        std::vector<double> puntos;
        // Entries that are not numbers are dropped and the later ones close up: [1.5, "x", 3.0]
        // goes on as 1.5 and 3.0, so positions in the payload may not match positions in this
        // list.
        for (const auto& e : getArray (p, "puntos"))
            if (e.is_number())
                puntos.push_back (e.get<double>());

        const auto shifted = timing::desplazarGrilla (beatmap, delta);
        // The points are matched against the beatmap as it was before the shift, with the same
        // delta. Passing the shifted beats here would compare old points with new beats.
        const auto followed = timing::seguirLaGrilla (puntos, beatmap, delta, 0.002);
        return { { "beatmap", beatmapToJson (shifted) }, { "puntos", followed.puntos }, { "movidos", followed.movidos } };
    }

    //==== chords ====

    Json m_transposeChord (const Json& p)
    {
        return music::transposeChord (getString (p, "chord", ""), getInt (p, "semitones", 0), getBool (p, "preferFlats", false));
    }

    Json m_countSyllables (const Json& p)
    {
        return song::countSyllables (getString (p, "text", ""));
    }

    Json m_transformChordLine (const Json& p)
    {
        const auto line = getString (p, "line", "");
        const auto semitones = getInt (p, "semitones", 0);
        const auto notationText = getString (p, "notation", "american");
        // The comparison is exact and case-sensitive, and any other text falls through to
        // American: "latin" selects Latin, but "Latin" gives American.
        const auto notation = notationText == "latin"       ? music::NotationSystem::Latin
                              : notationText == "roman"     ? music::NotationSystem::Roman
                              : notationText == "nashville" ? music::NotationSystem::Nashville
                                                            : music::NotationSystem::American;
        const auto key = getInt (p, "songKeyIdx", 0);
        return music::transformChordLine (line, semitones, notation, key, getBool (p, "preferFlats", false));
    }

    Json m_getSongKeyIndex (const Json& p)
    {
        const auto key = getOptionalString (p, "songKey");
        const auto index = key ? music::normalizeKeyToIndex (*key) : std::nullopt;
        // A missing key, a name that cannot be resolved and a true index of 0 all answer 0, so the
        // caller cannot tell them apart from the result.
        return index && *index > 0 ? *index : 0;
    }

    //==== MIDI-cue clipboard ====

    Json m_extractCuesInSection (const Json& p)
    {
        const auto cues = parseMidiCueArray (memberOr (p, "cues"));
        // The section is required, since without it there is no range to extract from; missing
        // cues are tolerated and reach their parser as null.
        const auto place = parseLugarDeMarcadores (requiredMember (p, "section"));
        return midiCueArrayToJson (midi_cues::extractCuesInSection (cues, place, busFilter (p)));
    }

    // Takes the beatmap as well as the cues and the bus filter, unlike the plain extraction above,
    // because the snapshot rule needs it.
    Json m_buildClipboardSnapshot (const Json& p)
    {
        const auto cues = parseMidiCueArray (memberOr (p, "cues"));
        const auto place = parseLugarDeMarcadores (requiredMember (p, "section"));
        const auto filter = busFilter (p);
        return clipboardToJson (midi_cues::buildClipboardSnapshot (cues, place, filter, parseBeatmap (memberOr (p, "beatmap"))));
    }

    // Works out a paste without performing it: the answer lists what to insert and what to delete,
    // along with what was skipped or out of range. The clipboard and the destination are required.
    Json m_computePasteForSection (const Json& p)
    {
        const auto clipboard = parseClipboard (requiredMember (p, "clipboard"));
        const auto dest = parseLugarDeMarcadores (requiredMember (p, "destSection"));
        const auto existing = parseMidiCueArray (memberOr (p, "existingCues"));
        const auto beatmap = parseBeatmap (memberOr (p, "beatmap"));
        // Only the exact text "replace" selects replacement. A missing, misspelt or differently
        // cased mode becomes append.
        const auto mode = getString (p, "mode", "append") == "replace" ? midi_cues::PasteMode::replace : midi_cues::PasteMode::append;
        // The ids come from the caller; this adapter creates none and does not compare their
        // number with that of the clipboard's cues.
        const auto ids = parseStringArrayDirect (memberOr (p, "generatedIds"));

        const auto r = midi_cues::computePasteForSection (clipboard, dest, existing, beatmap, mode, ids);
        return { { "toInsert", midiCueArrayToJson (r.toInsert) }, { "skipped", r.skipped }, { "outOfRange", r.outOfRange }, { "toDelete", r.toDelete } };
    }

    // Reads the clipboard, destination and existing cues under the same keys as the paste, so a
    // caller can ask this first with the same payload.
    Json m_destinationHasExistingCues (const Json& p)
    {
        const auto clipboard = parseClipboard (requiredMember (p, "clipboard"));
        const auto dest = parseLugarDeMarcadores (requiredMember (p, "destSection"));
        return midi_cues::destinationHasExistingCues (clipboard, dest, parseMidiCueArray (memberOr (p, "existingCues")));
    }

    Json m_computeDeleteForSection (const Json& p)
    {
        const auto cues = parseMidiCueArray (memberOr (p, "cues"));
        const auto place = parseLugarDeMarcadores (requiredMember (p, "section"));
        return midi_cues::computeDeleteForSection (cues, place, busFilter (p));
    }

    //==== marker replication and song options ====

    Json m_replicarMarcadores (const Json& p)
    {
        // Each marker is filled by position, so the order of these reads must follow the members
        // of MarcadorParaReplicar. The two integer offsets stand side by side and would swap
        // unnoticed.
        std::vector<indications::MarcadorParaReplicar> markers;
        for (const auto& m : getArray (p, "marcadores"))
            markers.push_back ({ getString (m, "id", ""), getString (m, "entryId", ""), getString (m, "sectionId", ""),
                                 getInt (m, "offsetBars", 0), getInt (m, "offsetBeats", 0), getDouble (m, "offsetSubBeat", 0.0),
                                 getDouble (m, "recorteInicial", 0.0) });

        std::vector<indications::DestinoDeReplica> destinations;
        for (const auto& d : getArray (p, "destinos"))
        {
            indications::DestinoDeReplica dest;
            dest.entryId = getString (d, "entryId", "");
            // Only the exact text "recuadro" selects that anchor; anything else, including a
            // missing key, means seccion.
            dest.ancla = getString (d, "ancla", "") == "recuadro" ? indications::Ancla::recuadro : indications::Ancla::seccion;
            dest.sectionId = getString (d, "sectionId", "");
            // Kept optional so that a section whose start is not given differs from one starting
            // at 0.
            dest.sectionStartTime = getOptionalDouble (d, "sectionStartTime");
            dest.recorteInicial = getDouble (d, "recorteInicial", 0.0);
            // Read for either anchor, so a section destination carries a parsed form as well, made
            // from whatever getObject gives for the key.
            dest.recuadro = parseFormaDeClick (getObject (d, "recuadro"));
            destinations.push_back (std::move (dest));
        }

        // Without a "contexto" object the struct keeps its own defaults. With one, even an empty
        // one, missing fields become 120 bpm and 4 beats through the fallbacks below.
        indications::ContextoDeReplica context;
        if (const auto* c = findMember (p, "contexto"); c != nullptr && c->is_object())
            context = { getDouble (*c, "bpm", 120.0), getInt (*c, "numerador", 4) };

        const auto r = indications::replicarMarcadores (markers, getString (p, "entryFuente", ""), getString (p, "sectionIdFuente", ""),
                                                        destinations, context);
        auto copias = Json::array();
        for (const auto& c : r.copias)
        {
            Json o { { "fuenteId", c.fuenteId },
                     { "entryId", c.entryId },
                     { "ancla", c.ancla == indications::Ancla::recuadro ? "recuadro" : "seccion" },
                     { "sectionId", c.sectionId },
                     { "clickEntryId", c.clickEntryId },
                     { "offsetBars", c.offsetBars },
                     { "offsetBeats", c.offsetBeats },
                     { "offsetSubBeat", c.offsetSubBeat } };
            // The key is left out when the copy has no time, so a reader must test for its
            // presence instead of expecting null.
            if (c.time)
                o["time"] = *c.time;
            copias.push_back (std::move (o));
        }
        return { { "copias", std::move (copias) }, { "fueraDelRecuadro", r.fueraDelRecuadro } };
    }

    // The three records are required and read in this order, so when several are missing the error
    // names the first: snapshot, then local, then ctx.
    Json m_detectSongOptionsChanges (const Json& p)
    {
        const auto snapshot = parseOptionsSnapshot (requiredMember (p, "snapshot"));
        const auto local = parseOptionsLocalState (requiredMember (p, "local"));
        const auto context = parseSongContext (requiredMember (p, "ctx"));
        return changeFlagsToJson (song_options::detectChanges (snapshot, local, context));
    }

    // Takes the same payload as the change detection above and returns its flags in the same form
    // under "changes", next to the three decisions about reprocessing, reloading and preloading.
    Json m_buildSongOptionsApplyPlan (const Json& p)
    {
        const auto snapshot = parseOptionsSnapshot (requiredMember (p, "snapshot"));
        const auto local = parseOptionsLocalState (requiredMember (p, "local"));
        const auto context = parseSongContext (requiredMember (p, "ctx"));
        const auto plan = song_options::buildApplyPlan (snapshot, local, context);
        return { { "changes", changeFlagsToJson (plan.changes) },
                 { "willReprocessAudio", plan.willReprocessAudio },
                 { "willReloadCurrentSong", plan.willReloadCurrentSong },
                 { "shouldRePreloadNextSong", plan.shouldRePreloadNextSong } };
    }

    //==== section boundary ====

    Json m_decideBoundaryAction (const Json& p) { return decideBoundaryActionFromJson (p); }
}
