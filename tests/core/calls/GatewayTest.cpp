/*
 * Checks the gateway that takes a method name and a JSON text and answers with an envelope, either
 * ok with a result or not ok with an error. A table gives each method a good and a bad payload
 * with the exact answers, and a second list fixes the order of the methods. The later tests cover
 * the steps around a method: parsing the text, finding the name, writing the envelope and
 * recovering when writing fails. Two ways of answering, built as a document or written directly,
 * must agree to the byte. The last test guards against inputs that would take endless time or
 * space.
 */
#include "core/calls/Gateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <utility>

using corvantix::cloud::coreInvokeResponse;
using corvantix::cloud::invokeMethod;
using nlohmann::json;

namespace
{
    // One row of the table below. Answers are compared as text, so a result of 4 where 4.0 is
    // expected fails, as does a key in another place.
    struct MethodCase
    {
        const char* method;
        // The good payloads also carry small traps. In nombreDeEntradaDelZip the bytes 300 and -1
        // are out of range, 105.0 is not a whole number by kind and "x" is no number, so only 72
        // and the last 105 remain: "Hi". In transposeChord 2.9 semitones are cut to 2, which turns
        // Am into Bm.
        const char* good;
        // The numbers can be worked out by hand. At 100 bpm a beat lasts 0.6 s, so the locator at
        // beat 16 starts at 9.6. At 120 bpm in 4/4, bar 5 comes after 16 beats of 0.5 s, at 8.0. A
        // marker one bar into a section that starts at 10 lands at 12.0. For segmentarGuia the
        // loud steps 4 to 6 of 0.25 s run from 1.0 to 1.75, and the margin widens them to 0.75 and
        // 2.0.
        const char* goodResult;   // the "result" as compact text
        // Often the right key with the wrong kind of value, or a payload that is no object.
        // Sections end before their last instant, which is shown by a good row instead: in
        // extractCuesInSection the cue at 15 is outside a section from 10 to 15.
        const char* bad;
        // A text that starts with a brace is compared with the whole answer; otherwise it is
        // compared with the error alone. The star is for messages whose tail is not to be fixed,
        // such as the rest of a library error.
        const char* badAnswer;    // the whole envelope as text, or an error prefix ending in "*"
    };

    // Every method of the table, a good payload with its exact result, and a bad payload:
    // lenient methods answer their defaults, strict ones fail through "core threw: ".
    const MethodCase kCases[] = {
        { "parseAbletonXML",
          R"({"xmlText":"<LiveSet><MasterTrack><DeviceChain><Mixer><Tempo><Manual Value=\"100\"/></Tempo><TimeSignature><Manual Value=\"201\"/></TimeSignature></Mixer></DeviceChain></MasterTrack><Locators><Locators><Locator><Time Value=\"16\"/><Name Value=\"Verse 1\"/></Locator></Locators></Locators></LiveSet>"})",
          R"({"duration":0.0,"parsed":true,"sections":[{"duration":8.0,"name":"Verso 1","startTime":9.6,"type":"Verso 1"}],"tempoMap":[{"bpm":100.0,"time":0.0}],"timeSignature":[4,4],"timeSignatureMap":[]})",
          R"({"xmlText":12})",
          R"({"ok":true,"result":{"duration":0.0,"parsed":false,"sections":[],"tempoMap":[],"timeSignature":null,"timeSignatureMap":[]}})" },
        { "parseAbletonFile", R"({"bytesBase64":"QUJD"})",
          R"({"duration":0.0,"parsed":false,"sections":[],"tempoMap":[],"timeSignature":null,"timeSignatureMap":[]})", R"([])",
          R"({"ok":true,"result":{"duration":0.0,"parsed":false,"sections":[],"tempoMap":[],"timeSignature":null,"timeSignatureMap":[]}})" },
        { "parseCSVSections", R"({"csvText":"#,Name,Start,End,Length\nM1,Intro,1.1.00,,\nR1,Verse 1,5.1.00,13.1.00,8.0.00","bpm":120})",
          R"([{"duration":8.0,"name":"Intro","startTime":0.0,"type":"Intro"},{"duration":8.0,"name":"Verso 1","startTime":8.0,"type":"Verso 1"}])",
          R"({"csvText":"M1,Intro,1.1","bpm":120,"timeSignature":["4","4"]})", "core threw: [json.exception.type_error.302] type must be number, but is string" },
        { "cancionesDelArchivo", R"({"rutas":["Set/A/Drums.wav","Set/A/Bass.wav","Set/B/Drums.wav","Set/B/Keys.wav"]})",
          R"({"grupos":[{"nombre":"A","rutas":["Set/A/Drums.wav","Set/A/Bass.wav"]},{"nombre":"B","rutas":["Set/B/Drums.wav","Set/B/Keys.wav"]}],"varias":true})",
          R"({"rutas":"Song/a.wav"})", R"({"ok":true,"result":{"grupos":[],"varias":false}})" },
        { "nombreDeEntradaDelZip", R"({"bytes":[72,300,-1,105.0,"x",105]})", R"({"nombre":"Hi"})", R"({"bytes":{}})",
          R"({"ok":true,"result":{"nombre":""}})" },
        { "mapMarkerToSectionType", R"({"name":"Segundo coro"})", R"({"cleanName":"Coro 2","type":"Coro 2"})", R"({"name":3})",
          R"({"ok":true,"result":{"cleanName":"","type":""}})" },
        { "isCountSection", R"({"name":"  COUNT OFF "})", "true", "{}", R"({"ok":true,"result":false})" },
        { "planificarIgualarLargos", R"({"largos":[1000,900]})",
          R"({"aplicar":true,"largoObjetivo":1000,"pareceIncompleto":true,"relleno":[0,100],"sospechosas":[1]})",
          R"({"largos":[1000,"x",900.7]})",
          R"({"ok":true,"result":{"aplicar":false,"largoObjetivo":0,"pareceIncompleto":false,"relleno":[],"sospechosas":[]}})" },
        { "recorridoDebeOfrecerse", R"({"hayMarca":true,"versionDeLaMarca":1})", R"({"motivo":"ya-visto","ofrecer":false})",
          R"({"versionDeLaMarca":"3"})", R"({"ok":true,"result":{"motivo":"cuenta-existente","ofrecer":false}})" },
        { "recorridoPasosVigentes", R"({"pasos":[{"tipo":"portada"},{"tipo":"tarjeta","variantes":[{"anclas":["a"]}]}],"anclasPresentes":["a"]})",
          R"({"conTarjeta":1,"ofrecible":false,"pasos":[{"indice":0,"variante":-1},{"indice":1,"variante":-1}]})", R"({"pasos":7})",
          R"({"ok":true,"result":{"conTarjeta":0,"ofrecible":false,"pasos":[]}})" },
        { "planificarNivelacion",
          R"({"canciones":[{"id":"a","valida":true,"lufs":-10,"picoDbfs":-3},{"id":"b","valida":true,"lufs":-14,"picoDbfs":-6},{"id":"c","valida":true,"lufs":-20,"picoDbfs":-4}]})",
          R"({"canciones":[{"gananciaDb":-4.0,"id":"a","medida":true,"topada":false},{"gananciaDb":0.0,"id":"b","medida":true,"topada":false},{"gananciaDb":3.0,"id":"c","medida":true,"topada":true}],"hayReferencia":true,"referenciaLufs":-14.0})",
          R"({"canciones":[5],"referenciaLufs":"-14"})",
          R"({"ok":true,"result":{"canciones":[{"gananciaDb":0.0,"id":"","medida":false,"topada":false}],"hayReferencia":false,"referenciaLufs":0.0}})" },
        { "calculateCountInDuration", R"({"bpm":120})", "4.0", "[]", R"({"ok":true,"result":0.0})" },
        { "detectTimeSignatureFromBeatmap",
          R"({"beatmap":[{"time":0,"beatNum":1},{"time":0.5,"beatNum":2},{"time":1,"beatNum":3},{"time":1.5,"beatNum":1},{"time":2,"beatNum":2},{"time":2.5,"beatNum":3},{"time":3,"beatNum":1}]})",
          "[3,4]", "{}", R"({"ok":true,"result":[4,4]})" },
        { "detectTimeSignatureMapFromBeatmap", R"({"beatmap":[]})", R"([{"time":0.0,"timeSignature":[4,4]}])", R"({"beatmap":{}})",
          R"({"ok":true,"result":[{"time":0.0,"timeSignature":[4,4]}]})" },
        { "transposeChord", R"({"chord":"Am","semitones":2.9})", R"("Bm")", R"({"chord":"Am","semitones":2,"preferFlats":"true"})",
          R"({"ok":true,"result":"Bm"})" },
        { "transformChordLine", R"({"line":"C G","notation":"latin"})", R"("Do Sol")", R"({"line":"C G","notation":"Latin"})",
          R"({"ok":true,"result":"C G"})" },
        { "getSongKeyIndex", R"({"songKey":"D"})", "2", R"({"songKey":5})", R"({"ok":true,"result":0})" },
        { "countSyllables", R"({"text":"Hola mundo"})", "4", R"({"text":12})", R"({"ok":true,"result":0})" },
        { "tempoMapToBeatmap", R"({"tempoMap":[{"time":0,"bpm":120}],"duration":2,"timeSignature":[3,4]})",
          R"([{"beatNum":1,"time":0.0},{"beatNum":2,"time":0.5},{"beatNum":3,"time":1.0},{"beatNum":1,"time":1.5}])",
          R"({"tempoMap":[{"time":0,"bpm":120}],"duration":1,"timeSignature":[6,"8"]})", "core threw: [json.exception.type_error.302]*" },
        { "calculatePreciseTime", R"({"beat":8,"tempoMap":[{"time":0,"bpm":120}]})", "4.0", R"({"beat":"8","tempoMap":[{"time":0,"bpm":120}]})",
          R"({"ok":true,"result":0.0})" },
        { "resolveEditedGrid", R"({"previous":{"beatmap":[{"time":1,"beatNum":1}],"desfaseGrilla":0.25}})",
          R"({"beatmap":[{"beatNum":1,"time":1.0}],"desfaseGrilla":0.25,"replaced":false,"tempoMap":[],"timeSignatureMap":[]})", "7",
          R"({"ok":true,"result":{"beatmap":[],"desfaseGrilla":0.0,"replaced":false,"tempoMap":[],"timeSignatureMap":[]}})" },
        { "desplazarGrilla", R"({"beatmap":[{"time":0.5,"beatNum":1},{"time":1,"beatNum":2},{"time":1.5,"beatNum":3}],"delta":-1,"puntos":[0.5,"x",1.2]})",
          R"({"beatmap":[{"beatNum":2,"time":0.0},{"beatNum":3,"time":0.5}],"movidos":1,"puntos":[0.0,1.2]})", R"({"beatmap":"x","puntos":{}})",
          R"({"ok":true,"result":{"beatmap":[],"movidos":0,"puntos":[]}})" },
        { "extractCuesInSection", R"({"cues":[{"id":"a","time":10},{"id":"b","time":15}],"section":{"startTime":10,"duration":5}})",
          R"([{"busId":"","id":"a","messageType":"PC","time":10.0,"value":0}])", R"({"cues":[]})", "core threw: missing required key \"section\"" },
        { "buildClipboardSnapshot",
          R"({"cues":[{"id":"a","time":10,"messageType":"CC","value":3}],"section":{"name":"Coro","startTime":8,"duration":5},"beatmap":[{"time":8,"beatNum":1},{"time":9,"beatNum":2},{"time":10,"beatNum":3}]})",
          R"({"copiedAt":"","count":1,"entries":[{"beatOffset":2.0,"busId":"","messageType":"CC","segundos":2.0,"value":3}],"sourceBusFilter":null,"sourceSectionName":"Coro"})",
          R"({"section":{},"busFilter":5})", "core threw: [json.exception.type_error.302] type must be string, but is number" },
        { "computePasteForSection",
          R"({"clipboard":{"count":1,"entries":[{"beatOffset":1,"busId":"x"}]},"destSection":{"startTime":0,"duration":4},"beatmap":[{"time":0,"beatNum":1},{"time":1,"beatNum":2}],"generatedIds":["n1"]})",
          R"({"outOfRange":0,"skipped":0,"toDelete":[],"toInsert":[{"busId":"x","id":"n1","messageType":"PC","time":1.0,"value":0}]})",
          R"({"clipboard":{}})", "core threw: missing required key \"destSection\"" },
        { "destinationHasExistingCues", R"({"clipboard":{},"destSection":{"startTime":0,"duration":4},"existingCues":[{"id":"e","time":1}]})", "false",
          "5", "core threw: [json.exception.type_error.305] cannot use operator[] with a string argument with number" },
        { "computeDeleteForSection",
          R"({"cues":[{"id":"a","time":1,"busId":"b1"},{"id":"b","time":2,"busId":"b2"}],"section":{"startTime":0,"duration":4},"busFilter":"b2"})",
          R"(["b"])", R"({"cues":[{"id":"a","time":1,"name":7}],"section":{}})", "core threw: [json.exception.type_error.302] type must be string, but is number" },
        { "replicarMarcadores",
          R"({"marcadores":[{"id":"m","sectionId":"s","offsetBars":1}],"destinos":[{"entryId":"e2","sectionId":"t","sectionStartTime":10}],"sectionIdFuente":"s","contexto":{"bpm":120,"numerador":4}})",
          R"({"copias":[{"ancla":"seccion","clickEntryId":"","entryId":"e2","fuenteId":"m","offsetBars":1,"offsetBeats":0,"offsetSubBeat":0.0,"sectionId":"t","time":12.0}],"fueraDelRecuadro":0})",
          "[]", R"({"ok":true,"result":{"copias":[],"fueraDelRecuadro":0}})" },
        { "detectSongOptionsChanges", R"({"snapshot":{"bpm":120},"local":{"bpm":110},"ctx":{"isCurrentSong":true}})",
          R"({"anyChange":true,"bpmChanged":true,"clickChanged":false,"entriesChanged":false,"guideChanged":false,"keyChanged":false,"mixChanged":false,"pitchChanged":false,"stretchChanged":true,"timeChanged":false,"tracksChanged":false,"versionChanged":false})",
          R"({"snapshot":{"songKey":4},"local":{},"ctx":{}})", "core threw: [json.exception.type_error.302] type must be string, but is number" },
        { "buildSongOptionsApplyPlan", R"({"snapshot":{"bpm":120},"local":{"bpm":110},"ctx":{"isCurrentSong":true}})",
          R"({"changes":{"anyChange":true,"bpmChanged":true,"clickChanged":false,"entriesChanged":false,"guideChanged":false,"keyChanged":false,"mixChanged":false,"pitchChanged":false,"stretchChanged":true,"timeChanged":false,"tracksChanged":false,"versionChanged":false},"shouldRePreloadNextSong":false,"willReloadCurrentSong":false,"willReprocessAudio":true})",
          R"({"snapshot":{},"local":{}})", "core threw: missing required key \"ctx\"" },
        { "decideBoundaryAction", "{}",
          R"({"newDispatch":{"activeBoundarySeek":null,"activeClickRepeat":null,"activeLoopRegion":null,"loopRegionIsOneShot":false,"pendingSongMapIndex":null},"priorityTag":"","setBoundarySeek":[],"setClickSectionRepeat":null,"setLoopRegion":null})",
          R"({"snapshot":5,"dispatch":[1]})",
          R"({"ok":true,"result":{"newDispatch":{"activeBoundarySeek":null,"activeClickRepeat":null,"activeLoopRegion":null,"loopRegionIsOneShot":false,"pendingSongMapIndex":null},"priorityTag":"","setBoundarySeek":[],"setClickSectionRepeat":null,"setLoopRegion":null}})" },
        { "parseChordChart", R"({"rawText":"Tono: G\n[Coro x2]\nG    D\nHola","options":{"songKey":"A"}})",
          R"({"appliedRules":[],"bloques":[{"filas":[{"texto":"G    D","tipo":"acordes"},{"texto":"Hola","tipo":"letra"}],"indicacion":null,"nombre":"Coro","repeticiones":2,"repiteA":null,"sugerencias":[],"vinculo":{"familia":"Coro","numero":null}}],"diagnosticNotes":[],"metadata":{"artist":null,"bpm":null,"capo":null,"sourceKey":"G","timeSignature":null,"title":null},"sugerencias":[],"tonoDeOrigen":"G","warnings":[]})",
          R"({"rawText":12,"options":[]})",
          R"({"ok":true,"result":{"appliedRules":[],"bloques":[],"diagnosticNotes":[],"metadata":{"artist":null,"bpm":null,"capo":null,"sourceKey":null,"timeSignature":null,"title":null},"sugerencias":[],"tonoDeOrigen":null,"warnings":[]}})" },
        { "companionBuildBundle", "{}", R"({"hash":"vdtr87","setlistId":"","setlistName":"","songs":[]})", "[]",
          R"({"ok":true,"result":{"hash":"vdtr87","setlistId":"","setlistName":"","songs":[]}})" },
        { "companionBuildEventBundle", "{}", R"({"hash":"10j6j17","items":[],"setlistId":"","setlistName":"","songs":[]})", "[]",
          R"({"ok":true,"result":{"hash":"10j6j17","items":[],"setlistId":"","setlistName":"","songs":[]}})" },
        { "companionBuildVersionsForEvent", "{}", R"({"canciones":[]})", R"({"canciones":{}})", R"({"ok":true,"result":{"canciones":[]}})" },
        { "companionCancionesARecortar", R"({"pesos":[10,20,30],"topeBytes":40})", R"({"quitar":[2]})", "[]", R"({"ok":true,"result":{"quitar":[]}})" },
        { "parseUsbDescriptors", R"({"rawDescriptorsB64":"EgEAAgAAAEAzEkRWAAEAAAAB"})",
          R"({"anyOutputNeedsFeedback":false,"bcdDevice":256,"clockSelectors":[],"clockSources":[],"hasAudioControl":false,"hasImplicitFeedbackInput":false,"hasMassStorageInterface":false,"hasMidiStreamingInterface":false,"hasVendorSpecificInterface":false,"maxOutputChannels":0,"outputSampleRates":[],"productId":22084,"streams":[],"uacVersion":"none","vendorId":4659,"warnings":[]})",
          "[]",
          R"({"ok":true,"result":{"anyOutputNeedsFeedback":false,"bcdDevice":0,"clockSelectors":[],"clockSources":[],"hasAudioControl":false,"hasImplicitFeedbackInput":false,"hasMassStorageInterface":false,"hasMidiStreamingInterface":false,"hasVendorSpecificInterface":false,"maxOutputChannels":0,"outputSampleRates":[],"productId":0,"streams":[],"uacVersion":"none","vendorId":0,"warnings":["buffer vacío"]}})" },
        { "segmentarGuia", R"({"envolvente":[0,0,0,0,1,1,1,"x",0,0,0,0,0,0,0,0,0,0,0,0],"hopSeg":0.25,"margenSeg":0.25})",
          R"({"bloques":[{"finSeg":2.0,"inicioSeg":0.75,"offsetEnRecorteSeg":0.0}]})", R"({"envolvente":[0,1,1,1],"hopSeg":"0.25"})",
          R"({"ok":true,"result":{"bloques":[]}})" },
    };

    // Judges an answer by the form of the expected text: a whole envelope, an exact error, or the
    // start of one. The expected text must not be empty, since its first and last characters are
    // looked at; where tells which row failed.
    void expectAnswer (const std::string& text, const char* expected, const std::string& where)
    {
        const std::string e (expected);
        if (e.front() == '{')
        {
            EXPECT_EQ (text, e) << where;
            return;
        }
        const auto envelope = json::parse (text);
        EXPECT_EQ (envelope["ok"], false) << where;
        // The default keeps an envelope without an error key from throwing here; the comparison
        // below then fails and names the row.
        const auto error = envelope.value ("error", std::string());
        // The star itself is cut off both lengths. If the error is shorter than the expected
        // start, substr gives what there is and the comparison fails as it should.
        if (e.back() == '*')
            EXPECT_EQ (error.substr (0, e.size() - 1), e.substr (0, e.size() - 1)) << where;
        else
            EXPECT_EQ (error, e) << where;
    }
}

// Walks the rows and then the gateway's own list, so the two are checked against each other: a row
// for a method that does not exist gets an "unknown method" error, and a method without a row is
// caught at the end.
TEST (CoreGateway, EveryMethodOfTheTableAnswersAGoodAndABadPayload)
{
    std::set<std::string> covered;
    for (const auto& c : kCases)
    {
        covered.insert (c.method);
        const auto good = coreInvokeResponse (c.method, c.good);
        // The envelope is put together around the result as text, with ok before result, which is
        // the alphabetical order the JSON library writes. A row without goodResult would have to
        // give badAnswer for both of its payloads.
        if (c.goodResult != nullptr)
            EXPECT_EQ (good, std::string (R"({"ok":true,"result":)") + c.goodResult + "}") << c.method;
        else
            expectAnswer (good, c.badAnswer, c.method);
        // The same method runs right after its good payload, so a result carried over from the
        // first call would show up here.
        expectAnswer (coreInvokeResponse (c.method, c.bad), c.badAnswer, std::string (c.method) + " (bad payload)");
    }

    // The set holds a name once however many rows use it, so the count is 1 or 0, and 0 means a
    // method was added without a row.
    for (const auto& m : corvantix::cloud::coreMethods())
        EXPECT_EQ (covered.count (std::string (m.name)), 1u) << m.name;
    // Adding a method means touching three places in these tests: a row in kCases, its name in the
    // order list, and this count.
    EXPECT_EQ (corvantix::cloud::coreMethods().size(), 38u);
}

TEST (CoreGateway, TheTableKeepsTheDispatchOrder)
{
    // The full list in its expected order. Names are compared position by position, so a method
    // put in the middle moves the ones after it, and they fail too.
    const char* order[] = { "parseAbletonXML", "parseAbletonFile", "parseCSVSections", "cancionesDelArchivo", "nombreDeEntradaDelZip",
                            "mapMarkerToSectionType", "isCountSection", "planificarIgualarLargos", "recorridoDebeOfrecerse",
                            "recorridoPasosVigentes", "planificarNivelacion", "calculateCountInDuration", "detectTimeSignatureFromBeatmap",
                            "detectTimeSignatureMapFromBeatmap", "transposeChord", "transformChordLine", "getSongKeyIndex", "countSyllables",
                            "tempoMapToBeatmap", "calculatePreciseTime", "resolveEditedGrid", "desplazarGrilla", "extractCuesInSection",
                            "buildClipboardSnapshot", "computePasteForSection", "destinationHasExistingCues", "computeDeleteForSection",
                            "replicarMarcadores", "detectSongOptionsChanges", "buildSongOptionsApplyPlan", "decideBoundaryAction",
                            "parseChordChart", "companionBuildBundle", "companionBuildEventBundle", "companionBuildVersionsForEvent",
                            "companionCancionesARecortar", "parseUsbDescriptors", "segmentarGuia" };
    const auto& table = corvantix::cloud::coreMethods();
    // Must stop the test when the sizes differ: the loop runs over the table's size and would read
    // past the end of order if the table were longer.
    ASSERT_EQ (table.size(), std::size (order));
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ (table[i].name, order[i]);
}

TEST (CoreGateway, NamesMatchWholeAndCaseSensitively)
{
    // The name in the error is the one the caller sent, even when empty. The first name differs
    // from a real one only in its capital, the second lacks the last letter, so neither case
    // folding nor a match on the beginning would go unnoticed.
    EXPECT_EQ (coreInvokeResponse ("TransposeChord", "{}"), R"({"error":"unknown method: TransposeChord","ok":false})");
    EXPECT_EQ (coreInvokeResponse ("transposeChor", "{}"), R"({"error":"unknown method: transposeChor","ok":false})");
    EXPECT_EQ (coreInvokeResponse ("", "{}"), R"({"error":"unknown method: ","ok":false})");
}

TEST (CoreGateway, ArgumentTextMustBeOneStrictJsonValue)
{
    // Each text breaks strict JSON in its own way: nothing at all, blanks only, two values, a
    // trailing comma, a comment before or after the value, and a list cut short. The method would
    // take almost any payload and answer 0.0, so a failure can only come from the parser.
    for (const char* text : { "", "   ", "{} {}", "{\"a\":1,}", "/* c */ {}", "{\"a\":1} // c", "[1,2" })
    {
        const auto envelope = json::parse (coreInvokeResponse ("calculateCountInDuration", text));
        EXPECT_EQ (envelope["ok"], false) << text;
        // rfind with position 0 looks only at the beginning, so this is a test for a prefix. The
        // library's error number is left open because the texts fail for different reasons.
        EXPECT_EQ (envelope["error"].get<std::string>().rfind ("payloadJson parse error: [json.exception.parse_error.", 0), 0u) << text;
    }
    // Parsing comes before the name: an unknown method with a bad text is a parse error.
    EXPECT_NE (coreInvokeResponse ("nope", "").find ("payloadJson parse error"), std::string::npos);
    // Blanks around the value are allowed, and null is a valid value. The method then finds no bpm
    // and gives its default, as it does for a list.
    EXPECT_EQ (coreInvokeResponse ("calculateCountInDuration", " null "), R"({"ok":true,"result":0.0})");
}

TEST (CoreGateway, ResultsThatAreNotUtf8AreReplacedNotFatal)
{
    // A zip name byte 0xFF is CP850 and decodes fine; a locator name from a set's bytes
    // can carry anything, so write one straight into the XML.
    const std::string xml = "<LiveSet><Locator><Time Value=\"0\"/><Name Value=\"\xff\xfe\"/></Locator></LiveSet>";
    // The payload goes in as a json value because the parser would refuse these bytes in a text.
    // The value can hold them, so the method is reached and must still succeed.
    const auto envelope = invokeMethod ("parseAbletonXML", { { "xmlText", xml } });
    ASSERT_EQ (envelope["ok"], true);
    // Written strictly, this string would make the library throw while the answer is already
    // decided, and a good result would be lost.
    const auto text = corvantix::cloud::envelopeText (json { { "ok", true }, { "result", "bad \xff\xfe bytes" } });
    // Each bad byte becomes one replacement character, EF BF BD in UTF-8, so two bytes give two of
    // them and the text around them is untouched.
    EXPECT_EQ (text, "{\"ok\":true,\"result\":\"bad \xef\xbf\xbd\xef\xbf\xbd bytes\"}");
    EXPECT_NO_THROW ((void) coreInvokeResponse ("parseAbletonXML", json ({ { "xmlText", "x" } }).dump()));
}

TEST (CoreGateway, NumbersKeepTheirKindAndNonFiniteBecomesNull)
{
    // 2.0 keeps its decimal and 2 stays whole, so a reader can tell them apart. JSON has no way to
    // write NaN, and null keeps its place in the list.
    EXPECT_EQ (corvantix::cloud::envelopeText (json { { "ok", true }, { "result", { 2.0, 2, 0.1, std::nan ("") } } }),
               R"({"ok":true,"result":[2.0,2,0.1,null]})");
    EXPECT_EQ (corvantix::cloud::envelopeText (json { { "ok", true }, { "result", "caf\xc3\xa9" } }), "{\"ok\":true,\"result\":\"caf\xc3\xa9\"}");
}

TEST (CoreGateway, AMarkerListItCannotPlaceFailsWithItsReasonRatherThanAnEmptyList)
{
    // The position has four fields split by colons, which the reader recognises as a time with
    // frames. An empty list would look the same as a file without markers, so the call fails and
    // says why.
    const auto answer = nlohmann::json::parse (coreInvokeResponse ("parseCSVSections", R"({"csvText":"M1,Intro,0:00:08:00","bpm":120})"));
    EXPECT_FALSE (answer["ok"].get<bool>());
    // Only the start of the message is fixed; the rest may be reworded without breaking this
    // check.
    EXPECT_EQ (answer["error"].get<std::string>().rfind ("core threw: posiciones en horas:minutos:segundos:cuadros", 0), 0u) << answer.dump();
    // The counterpart: tab-separated columns with start, end and name. The start of 8.0 is taken
    // as seconds and comes back unchanged, with no bar or tempo applied.
    const auto labels = nlohmann::json::parse (coreInvokeResponse ("parseCSVSections", R"({"csvText":"8.0\t9.0\tVerse\n","bpm":120})"));
    EXPECT_EQ (labels["result"][0]["startTime"].get<double>(), 8.0) << labels.dump();
}

TEST (CoreGateway, AWrittenResultIsTheTextOfTheSameDocument)
{
    // Methods that write their result without building it: the text of the document `call` builds.
    const char* payloads[] = {
        R"({"csvText":"#,Name,Start,End,Length\nM1,Intro,1.1.00,,\nR1,\"Verse \\\"1\\\"\",5.1.00,13.1.00,8.0.00\nR2,Canci\u00f3n \ud83c\udfb8,9.1.00,,","bpm":97.5,"timeSignature":[6,8]})",
        R"({"csvText":"","bpm":120})",
        R"({"csvText":"#,Name,Start\nM1,Intro,00:00:01:05","bpm":120})",
        // Whole and negative-zero seconds, the last whole ones written as digits, and beyond
        R"({"csvText":"M1,Intro,-0.000\r\nM2,Verse,0.500\r\nM3,Solo,999999999999999.000\r\nM4,Outro,1000000000000000.000\r\nM5,Coda,-3.000\r\n","bpm":120})",
        R"({"csvText":12,"bpm":120})",
        R"x({"rawText":"Tono: G\n\n[Coro] x2\nG    D  *suave\nTe alabamos Se\u00f1or\n\n[Intro]\nI IV V\n(se repite)","options":{"songKey":"G"}})x",
        R"({"rawText":12,"options":[]})",
        R"([])",
    };
    // Each payload goes to each method that has a prepare function, whatever it was meant for. The
    // chart text thus reaches the marker reader as a payload without csvText, and the marker text
    // reaches the chart reader, which adds cases of missing keys at no cost.
    for (const auto& m : corvantix::cloud::coreMethods())
    {
        // Without prepare there is no second way of answering, so there is nothing to compare.
        if (m.prepare == nullptr)
            continue;
        // The left side takes the text through the full path, the right side builds the document
        // and then writes it. They must agree for failures as well, such as the frame times in the
        // third payload. Quotes, accents, characters outside the basic plane and the sign of
        // -0.000 are where a hand-made writer would most easily differ.
        for (const char* p : payloads)
            EXPECT_EQ (coreInvokeResponse (m.name, p), corvantix::cloud::envelopeText (invokeMethod (m.name, json::parse (p)))) << m.name << " " << p;
    }

    // More distinct names than the list maps once, each a few times, out of order.
    std::string csv = "#,Name,Start\n";
    // 6000 rows share 5000 names, so "Take 0" to "Take 999" come back long after their first use.
    // The seconds run down from 59 to 0 and start over, so the rows are not in time order and many
    // share the same instant.
    for (int i = 0; i < 6000; ++i)
        csv += "M" + std::to_string (i) + ",Take " + std::to_string (i % 5000) + ",0:" + std::to_string (59 - i % 60) + "\n";
    const auto many = json ({ { "csvText", csv }, { "bpm", 120 } }).dump();
    EXPECT_EQ (coreInvokeResponse ("parseCSVSections", many), corvantix::cloud::envelopeText (invokeMethod ("parseCSVSections", json::parse (many))));
}

TEST (CoreGateway, AnAnswerThatFailsMidwayIsWrittenAgainAsTheFailure)
{
    // A reader that runs out of memory after a number of writes, as a huge answer may.
    struct FailingOut : corvantix::cloud::EnvelopeOut
    {
        // Writes that may still succeed. With 5, the sixth write throws.
        int writesLeft;
        std::string text;
        explicit FailingOut (int n) : writesLeft (n) {}
        void write (const char* b, std::size_t n) override
        {
            // The counter is lowered even on the write that throws, so it is -1 afterwards and
            // never meets 0 again within this test. The failure happens once, and the error
            // envelope can be written.
            if (writesLeft-- == 0)
                throw std::bad_alloc();
            text.append (b, n);
        }
        // Called to begin the answer again. Dropping what was written is essential: otherwise the
        // start of the good answer would stand in front of the error and the text would be no
        // valid JSON.
        void restart() override { text.clear(); }
    };
    // The list's answer goes down in blocks of many markers: long enough for several of them.
    std::string csv = "#,Name,Start\n";
    // The beat runs from 1 to 4 within bar 1, so the positions are valid in 4/4 and repeat; what
    // matters is the number of markers, not where they fall.
    for (int i = 0; i < 5000; ++i)
        csv += "M" + std::to_string (i) + ",Verse,1." + std::to_string (i % 4 + 1) + ".00\n";
    const auto payload = json ({ { "csvText", csv }, { "bpm", 120 } }).dump();
    std::string sheet;
    // Each section has its own number in the name and in the lyric, so the 50 blocks differ from
    // one another.
    for (int i = 1; i <= 50; ++i)
        sheet += "[Coro " + std::to_string (i) + "]\nG D\nla la la la " + std::to_string (i) + "\n\n";
    const auto sheetPayload = json ({ { "rawText", sheet } }).dump();
    // Each number must be lower than the writes the answer takes. If an answer became short enough
    // to finish first, nothing would throw, the text would be the good result and the check below
    // would fail. Whoever changes how the writers group their output may have to adjust these.
    for (const auto& [method, writes] : { std::pair { "parseCSVSections", 5 }, std::pair { "parseChordChart", 40 } })
    {
        FailingOut out (writes);
        // The method name is a char pointer, so one side is made a std::string to compare the
        // characters and not the addresses.
        corvantix::cloud::writeCoreInvokeResponse (method, method == std::string ("parseCSVSections") ? payload : sheetPayload, out);
        // The whole text is compared, which shows both that nothing of the first attempt is left
        // and that the exception did not leave the gateway.
        EXPECT_EQ (out.text, R"({"error":"core threw: std::bad_alloc","ok":false})") << method;
    }
}

// Calls a stranger's file or page can make that once hung or answered tens of megabytes: each
// answers at once, with the markers it can place or a short error.
TEST (CoreGateway, FarMetreChangesAndEndlessBeatmapsAnswerAtOnce)
{
    // A steady clock does not jump when the system time is set, so only the time really spent
    // counts.
    const auto started = std::chrono::steady_clock::now();
    const std::string csv = R"("csvText":"#,Name,Start,End,Length\nM1,Intro,1.1.00,,\nM2,Verse,5.1.00,,\n","bpm":120)";
    // Far beyond any song, each at a different edge. From about 9e15 a double can no longer hold
    // each whole number, so adding 1 may change nothing and a count could stand still; 1e18 nears
    // the limit of 64-bit integers, and the last value is just under the largest double.
    for (const char* far : { "1e+300", "1e18", "9.2e15", "1.7976931348623157e308" })
    {
        SCOPED_TRACE (far);
        // The number is pasted into the JSON as text, so it reaches the parser in exactly the form
        // written in the list.
        const auto answer = json::parse (coreInvokeResponse ("parseCSVSections", "{" + csv + R"(,"timeSignatureMap":[{"time":0,"timeSignature":{"numerator":4,"denominator":4}},{"time":)"
                                                                                   + far + R"(,"timeSignature":{"numerator":3,"denominator":4}}]})"));
        ASSERT_EQ (answer["ok"], true) << answer.dump();
        ASSERT_EQ (answer["result"].size(), 2u);
        // The far change of metre must not touch what comes before it: bar 5 is still 16 beats of
        // 0.5 s from the start, 8.0 s.
        EXPECT_EQ (answer["result"][1]["startTime"], 8.0);
    }

    // At this length the number of beats is far beyond memory. The limit has to be found before or
    // while building, not after.
    const auto beatmap = coreInvokeResponse ("tempoMapToBeatmap", R"({"tempoMap":[{"time":0,"bpm":999}],"duration":1e300,"timeSignature":[4,4]})");
    // The small size shows that no part of the beatmap came along with the error. The message is
    // cut to 200 characters so that a failure does not flood the log.
    EXPECT_LT (beatmap.size(), 200u) << beatmap.substr (0, 200);
    EXPECT_EQ (json::parse (beatmap)["ok"], false);
    EXPECT_EQ (json::parse (beatmap)["error"], "core threw: beatmap of more than 100000 beats");
    // Eight hours at 200 beats a minute still answer.
    const auto long_ = json::parse (coreInvokeResponse ("tempoMapToBeatmap", R"({"tempoMap":[{"time":0,"bpm":200}],"duration":28800,"timeSignature":[4,4]})"));
    EXPECT_EQ (long_["ok"], true);
    // 28800 s at 200 beats a minute is 28800 * 200 / 60 = 96000 beats, just under the limit of
    // 100000, so a lower limit would break this long but real use.
    EXPECT_GE (long_["result"].size(), 96000u);
    // The bound is for the whole test, all calls together, and is wide enough for slow machines;
    // it is meant to tell seconds from minutes, not to measure speed.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (10));
}
