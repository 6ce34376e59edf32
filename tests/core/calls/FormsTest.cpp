/*
 * Checks the readers and writers that turn JSON into the core's types and back: time signatures,
 * tempo maps, beatmaps, cues, clipboards, song options and tour steps. Two manners of reading live
 * side by side: forgiving ones put a default in place of a wrong kind, strict ones throw
 * json::type_error. The tests fix which field follows which manner, since callers see the
 * difference as a default answer or a failed call. Writers are compared as text, so the order of
 * keys and the omitted ones count too.
 */
#include "core/calls/CueForms.h"
#include "core/calls/FieldReaders.h"
#include "core/calls/OptionForms.h"
#include "core/calls/TimeForms.h"
#include "core/calls/TourForms.h"

#include <gtest/gtest.h>

using namespace corvantix;
using namespace corvantix::cloud;
using nlohmann::json;

TEST (CoreJsonForms, TimeSignatureReadsObjectsAndPairsOnly)
{
    // A pair must have exactly two elements, or the whole signature falls back to 4/4. Inside a
    // pair 6.9 is cut to 6 and true counts as 1. In an object each missing or unusable part falls
    // back alone: a numerator of 3 gives 3/4.
    const std::pair<const char*, timing::TimeSignature> cases[] = {
        { "[6,8]", { 6, 8 } },         { "[6.9,8]", { 6, 8 } },         { "[true,4]", { 1, 4 } },   { "[3]", { 4, 4 } },
        { "[3,4,4]", { 4, 4 } },       { R"({"numerator":7.5})", { 7, 4 } }, { R"({"numerator":"6"})", { 4, 4 } },
        { "null", { 4, 4 } },          { R"("6/8")", { 4, 4 } },         { R"({"numerator":3})", { 3, 4 } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseTs (json::parse (text)), expected) << text;
    // The same text "6" that is passed over in an object throws inside a pair, and so does null.
    EXPECT_THROW (parseTs (json::parse (R"(["6",8])")), json::type_error);
    EXPECT_THROW (parseTs (json::parse ("[null,8]")), json::type_error);
    EXPECT_EQ (tsToJson ({ 7, 8 }).dump(), "[7,8]");
}

TEST (CoreJsonForms, ListFormsKeepEveryElement)
{
    // An element that is not an object becomes a default entry instead of vanishing, so the result
    // is as long as the input. A value that is not a list at all gives an empty map.
    const auto map = parseTsMap (json::parse (R"([{"time":10,"timeSignature":[3,4]},5])"));
    ASSERT_EQ (map.size(), 2u);
    EXPECT_EQ (map[0], (timing::TimeSignatureMapEntry { 10.0, { 3, 4 } }));
    EXPECT_EQ (map[1], (timing::TimeSignatureMapEntry { 0.0, { 4, 4 } }));
    EXPECT_TRUE (parseTsMap (json::object()).empty());
    EXPECT_TRUE (parseTempoMap (json::object()).empty());
    EXPECT_TRUE (parseBeatmap (json::object()).empty());

    const auto tempo = parseTempoMap (json::parse (R"([{"time":1,"bpm":90},"x"])"));
    ASSERT_EQ (tempo.size(), 2u);
    EXPECT_EQ (tempo[1], (timing::TempoMapEntry { 0.0, 0.0 }));   // bpm 0, not the model's 120

    // The first beat has no number and gets 1; the second has 2.9 cut to 2, and its isPhantom of 1
    // is not a boolean, so it stays false.
    const auto beats = parseBeatmap (json::parse (R"([{"time":1.5},{"time":2,"beatNum":2.9,"isPhantom":1},{"isPhantom":true}])"));
    ASSERT_EQ (beats.size(), 3u);
    EXPECT_EQ (beats[0], (timing::BeatmapEntry { 1.5, 1, false }));
    EXPECT_EQ (beats[1], (timing::BeatmapEntry { 2.0, 2, false }));
    EXPECT_TRUE (beats[2].isPhantom);

    // isPhantom is written only when true, so ordinary beats stay short and a reader must take its
    // absence as false.
    EXPECT_EQ (beatmapEntryToJson ({ 1.0, 2, false }).dump(), R"({"beatNum":2,"time":1.0})");
    EXPECT_EQ (beatmapEntryToJson ({ 1.0, 2, true }).dump(), R"({"beatNum":2,"isPhantom":true,"time":1.0})");
    EXPECT_EQ (tsMapToJson ({}).dump(), "[]");
    EXPECT_EQ (tempoMapToJson ({ { 0.0, 120.0 } }).dump(), R"([{"bpm":120.0,"time":0.0}])");
    EXPECT_EQ (sectionsToJson ({ { "", "Tag 1", 0.0, 8.0 } }).dump(), R"([{"duration":8.0,"name":"","startTime":0.0,"type":"Tag 1"}])");
}

TEST (CoreJsonForms, MemberReadersTellKindsApart)
{
    // Numbers are cut toward zero, so -3.9 gives -3 and not -4. A boolean is no number for getInt,
    // unlike inside a time signature pair, and a number is no boolean for getBool.
    const auto o = json::parse (R"({"f":3.9,"n":-3.9,"s":"3","b":true,"i":5,"z":null,"e":"","big":1e300})");
    EXPECT_EQ (getInt (o, "f", 9), 3);
    EXPECT_EQ (getInt (o, "n", 9), -3);
    EXPECT_EQ (getInt (o, "s", 9), 9);
    EXPECT_EQ (getInt (o, "b", 9), 9);
    EXPECT_EQ (getDouble (o, "i", 0), 5.0);
    EXPECT_EQ (getBool (o, "i", false), false);
    EXPECT_EQ (getOptionalString (o, "i"), std::nullopt);
    EXPECT_EQ (getOptionalString (o, "e"), std::optional<std::string> (""));
    // The two readers of optional text differ on a wrong kind: getOptionalString answers nothing
    // for the number 5, parseOptionalString throws. An empty text is present for both.
    EXPECT_THROW (parseOptionalString (o, "i"), json::type_error);
    EXPECT_EQ (parseOptionalString (o, "z"), std::nullopt);
    EXPECT_EQ (parseOptionalString (o, "e"), std::optional<std::string> (""));
    EXPECT_EQ (getOptionalInt (o, "f"), std::optional<std::int32_t> (3));
    EXPECT_EQ (getOptionalInt (o, "z"), std::nullopt);
    EXPECT_EQ (getOptionalInt (o, "s"), std::nullopt);
    EXPECT_EQ (getOptionalInt (o, "big"), std::optional<std::int32_t> (2147483647));   // held, never undefined
    // This value does not fit in 32 bits, so it shows that getInt64 does not pass through a
    // narrower integer.
    EXPECT_EQ (getInt64 (json { { "t", 1.7e12 } }, "t", 0), 1700000000000LL);

    // Here the elements of another kind are dropped, not replaced, so positions may shift: "b"
    // moves from index 3 to 1.
    EXPECT_EQ (parseStringArrayDirect (json::parse (R"(["a",1,null,"b"])")), (std::vector<std::string> { "a", "b" }));
    EXPECT_TRUE (parseStringArrayDirect (json ("a")).empty());
    EXPECT_EQ (parseStringMap (json::parse (R"({"x":"1","y":2})")), (std::map<std::string, std::string> { { "x", "1" } }));
    EXPECT_EQ (mapToJson ({}).dump(), "{}");
}

TEST (CoreJsonForms, Base64IsLenient)
{
    // Characters outside the standard alphabet are skipped, among them "-" and "_" of the URL
    // form. Each character carries six bits and only full bytes come out: one character gives
    // none, three give 18 bits and so two bytes, six give 36 bits and four bytes. Padding is
    // optional.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        { "QUJD", { 0x41, 0x42, 0x43 } }, { "QU JD", { 0x41, 0x42, 0x43 } }, { "QUJD!!", { 0x41, 0x42, 0x43 } },
        { "Q", {} },                       { "QUI", { 0x41, 0x42 } },         { "QUI=", { 0x41, 0x42 } },
        { "QUJDRA", { 0x41, 0x42, 0x43, 0x44 } }, { "-_\x80QUJD\n", { 0x41, 0x42, 0x43 } },
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ (parseBase64 (text), bytes) << text;
    // One character over the limit gives an empty result, not the first part decoded.
    EXPECT_TRUE (parseBase64 (std::string (kMaxBase64Chars + 1, 'A')).empty());
}

TEST (CoreJsonForms, CuesRoundTripWithTheirAnchors)
{
    // The cues cover one fault each. The first is tied to a click entry, so its time of 12 is
    // ignored and reads as 0. The second has its time as text and counts as having none, and
    // "note_on" in lower case falls back to PC. The third misspells the anchor and becomes a
    // section cue. The bare 7 still gives a cue.
    const auto cues = parseMidiCueArray (json::parse (R"([
        {"id":"c","anchorKind":"clickEntry","time":12,"clickEntryId":"k","offsetBars":2,"offsetSubBeat":0.5,"messageType":"NOTE_OFF","velocity":100.7},
        {"id":"t","time":"12","messageType":"note_on","isEnabled":false,"disableOnLoop":true},
        {"id":"u","anchorKind":"ClickEntry","time":3,"velocity":null,"name":"n"},
        7])"));
    ASSERT_EQ (cues.size(), 4u);
    EXPECT_EQ (cues[0].anchorKind, midi_cues::AnchorKind::clickEntry);
    EXPECT_EQ (cues[0].time, 0.0);
    EXPECT_EQ (cues[0].velocity, std::optional<int> (100));
    EXPECT_FALSE (cues[1].hasTime);
    EXPECT_EQ (cues[1].messageType, midi_cues::MessageType::pc);
    EXPECT_EQ (cues[2].anchorKind, midi_cues::AnchorKind::section);
    EXPECT_FALSE (cues[2].velocity.has_value());
    EXPECT_EQ (cues[3].messageType, midi_cues::MessageType::pc);

    // What was ignored on reading does not come back: the first cue has no time here. isEnabled
    // appears only when false and disableOnLoop only when true; offsets appear only for the click
    // entry anchor.
    EXPECT_EQ (midiCueArrayToJson (cues).dump(),
               R"([{"anchorKind":"clickEntry","busId":"","clickEntryId":"k","id":"c","messageType":"NOTE_OFF","offsetBars":2,"offsetBeats":0,"offsetSubBeat":0.5,"value":0,"velocity":100},)"
               R"({"busId":"","disableOnLoop":true,"id":"t","isEnabled":false,"messageType":"PC","value":0},)"
               R"({"busId":"","id":"u","messageType":"PC","name":"n","time":3.0,"value":0},)"
               R"({"busId":"","id":"","messageType":"PC","value":0}])");

    // A null velocity means none, but a text one throws, as does a description that is not text.
    // Time, by contrast, forgives a text.
    EXPECT_THROW (parseMidiCueArray (json::parse (R"([{"velocity":"100"}])")), json::type_error);
    EXPECT_THROW (parseMidiCueArray (json::parse (R"([{"description":3}])")), json::type_error);
}

TEST (CoreJsonForms, PlacesShapesAndClipboards)
{
    // A recuadro object, even an empty one, decides the type of the place. With recuadro null the
    // fields are read as a section instead, so startTime lands in seccion.
    const auto box = parseLugarDeMarcadores (json::parse (R"({"id":"k","recuadro":{}})"));
    EXPECT_EQ (box.tipo, midi_cues::TipoDeLugar::recuadro);
    EXPECT_EQ (box.recuadro.forma.numerador, 0);   // zero defaults, not 4/4
    EXPECT_EQ (box.recuadro.forma.bpm, 0.0);
    EXPECT_EQ (parseLugarDeMarcadores (json::parse (R"({"recuadro":null,"startTime":3})")).seccion.startTime, 3.0);
    EXPECT_FALSE (parseFormaDeClick (json::parse (R"({"enBucle":1})")).enBucle);

    midi_cues::MidiCueClipboard clip;
    clip.count = 2;
    clip.sourceSectionName = "Coro";
    // The two entries are opposites: this one has each field filled, the next leaves the optional
    // ones unset. Together they show that left-out keys are read back as unset and not as false,
    // which the comparison of the whole clipboard would catch.
    clip.entries.push_back ({ 1.5, 0.75, "n", "bus", midi_cues::MessageType::cc, 7, 90, std::nullopt, true, false });
    clip.entries.push_back ({});
    clip.entries.back().messageType = midi_cues::MessageType::pc;
    const auto text = clipboardToJson (clip);
    // The missing filter is written as null, whereas the unset flags of an entry are left out.
    EXPECT_EQ (text["sourceBusFilter"], nullptr);
    EXPECT_FALSE (text["entries"][1].contains ("isEnabled"));
    EXPECT_FALSE (text["entries"][1].contains ("disableOnLoop"));
    EXPECT_EQ (parseClipboard (text), clip);

    EXPECT_TRUE (parseClipboard (json::parse (R"({"entries":{}})")).entries.empty());
    EXPECT_THROW (parseClipboard (json::parse (R"({"sourceBusFilter":1})")), json::type_error);
}

TEST (CoreJsonForms, SongOptionsReadOnlyTheirOwnKeys)
{
    // One document goes to two readers whose keys overlap only in part. The stored form reads
    // fadeOutEnabled, the edited one fadeEnabled; mixing them up would make an untouched fade look
    // like a change.
    const auto o = json::parse (R"({"endTime":null,"fadeOutEnabled":true,"fadeEnabled":true,"excludedTrackIds":["a",3,"b"],"bpm":"120","songKey":""})");
    const auto stored = parseOptionsSnapshot (o);
    const auto edited = parseOptionsLocalState (o);
    // A null end is kept as "none" in the stored form but becomes 0.0 in the edited one, so code
    // comparing the two must treat them with care.
    EXPECT_FALSE (stored.endTime.has_value());
    EXPECT_EQ (edited.endTime, 0.0);
    EXPECT_TRUE (stored.fadeOutEnabled);
    EXPECT_TRUE (edited.fadeEnabled);
    EXPECT_FALSE (parseOptionsLocalState (json::parse (R"({"fadeOutEnabled":true})")).fadeEnabled);
    EXPECT_EQ (stored.excludedTrackIds, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ (stored.bpm, 0.0);
    EXPECT_EQ (stored.songKey, std::optional<std::string> (""));
    EXPECT_FALSE (parseSongContext (json::parse (R"({"isCurrentSong":"true"})")).isCurrentSong);
    // songKey is strict where bpm is forgiving: a list throws here, while the text "120" above was
    // read as 0.0.
    EXPECT_THROW (parseOptionsLocalState (json::parse (R"({"songKey":[]})")), json::type_error);
    EXPECT_EQ (changeFlagsToJson ({}).size(), 12u);
}

TEST (CoreJsonForms, TourStepsDefaultToPlainSteps)
{
    // The type must match in full and in case: "Portada" and the number 0 give a plain step. The
    // third step keeps its type although its requiere and variantes are of the wrong kind, since
    // each field falls back alone.
    const auto pasos = parsePasosDeclarados (json::parse (R"([{"tipo":"Portada"},{"tipo":0},{"tipo":"cierre","requiere":"x","variantes":{}},
        {"tipo":"tarjeta","requiere":["a",1],"variantes":[{"anclas":["z"],"escena":1},3]},"s"])"));
    ASSERT_EQ (pasos.size(), 5u);
    EXPECT_EQ (pasos[0].tipo, recorridos::TipoDePaso::paso);
    EXPECT_EQ (pasos[1].tipo, recorridos::TipoDePaso::paso);
    EXPECT_EQ (pasos[2].tipo, recorridos::TipoDePaso::cierre);
    EXPECT_TRUE (pasos[2].requiere.empty());
    EXPECT_TRUE (pasos[2].variantes.empty());
    EXPECT_EQ (pasos[3].requiere, (std::vector<std::string> { "a" }));
    // The bare 3 stays as an empty variant, so the index of a chosen variant still fits the
    // caller's list.
    ASSERT_EQ (pasos[3].variantes.size(), 2u);
    EXPECT_FALSE (pasos[3].variantes[0].escena);
    EXPECT_TRUE (pasos[3].variantes[1].anclas.empty());
    EXPECT_EQ (pasos[4].tipo, recorridos::TipoDePaso::paso);
}
