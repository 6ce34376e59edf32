/*
 * Turns a dynamic message into a typed export request, field by field, with a default for a
 * missing key, so an incomplete message still gives a job. parseExportRequest() drives the rest:
 * it reads the destination texts, then the render plan step by step, dropping steps that cannot
 * sound, then the count-in blocks and last the automation, which arrives as JSON inside a string.
 * A broken automation text leaves an error string beside an otherwise usable job.
 * resolveExportTarget() is a separate, later stage that turns the folder and name into a file path
 * without touching the disk.
 */
#include "engine/export/ExportRequest.h"
#include "platform/json/JsonWriter.h"

#include "platform/json/MessageNumbers.h"
#include "core/song/AutomationJson.h"
#include "platform/json/Utf8Text.h"

#include <nlohmann/json.hpp>

namespace corvantix::mixexport
{
namespace
{
using corvantix::json::flagOr;
using corvantix::json::integerOr;
using corvantix::json::numberOr;

// A missing key gives an empty string, so callers test isEmpty() instead of asking whether the key
// exists.
juce::String text (const juce::var& o, const char* key) { return o.getProperty (key, {}).toString(); }
// Null when the key is missing or holds no array. The pointer is borrowed from the array that the
// message itself keeps alive, so it must not outlive the message.
const juce::Array<juce::var>* arrayOf (const juce::var& o, const char* key) { return o.getProperty (key, {}).getArray(); }
bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }
// An object goes back to JSON text, and anything else becomes an empty string. The renderer relies
// on that: it takes a non-empty table text as "this step has tables".
juce::String compact (const juce::var& v) { return isObject (v) ? corvantix::json::jsonText (v) : juce::String(); }

void readOffsets (const juce::var& o, int& bars, int& beats, double& sub)
{
    bars = integerOr (o, "offsetBars", 0);
    beats = integerOr (o, "offsetBeats", 0);
    sub = numberOr (o, "offsetSubBeat", 0.0);
}

// Reads one plan item. The guide, notice, table and count fields are read for both kinds of step;
// tempo, ramp, indications and box automation are read for click boxes only. The result may still
// be unplayable, which playable() decides afterwards.
ExportRenderStep readStep (const juce::var& item)
{
    ExportRenderStep s;
    s.sourceStart = numberOr (item, "sourceStart", 0.0);
    s.sourceEnd = numberOr (item, "sourceEnd", 0.0);
    // Without its own duration a step lasts as long as its source range: 10.0 to 14.5 gives 4.5 s.
    // A click box has no need of a source range, so it has to bring durationSec or it ends at 0
    // and is dropped.
    s.durationSec = numberOr (item, "durationSec", s.sourceEnd - s.sourceStart);
    s.sectionName = text (item, "sectionName");
    s.entryIndex = integerOr (item, "entryIndex", -1);
    if (const auto g = item.getProperty ("guia", {}); isObject (g))
    {
        s.guia.present = true;
        s.hasGuide = true;
        s.guia.cola = text (g, "cola");
        s.guia.lineal = flagOr (g, "lineal", false);
        s.guia.repitiendo = flagOr (g, "repitiendo", false);
        s.guia.disparoSec = numberOr (g, "disparoSec", 0.0);
        s.guia.sinProxima = flagOr (g, "sinProxima", false);
        if (const auto marks = g.getProperty ("marcasDelRecuadro", {}); isObject (marks))
        {
            // Tells "marks sent, both false" apart from "no marks sent", which the two flags alone
            // could not.
            s.guia.marcasPresentes = true;
            s.guia.callar = flagOr (marks, "callar", false);
            s.guia.contar = flagOr (marks, "contar", false);
        }
    }
    // The key alone sets hasGuide, even when its value is null; the notice itself is filled in
    // only from an object.
    if (item.hasProperty ("aviso"))
    {
        s.hasGuide = true;
        if (const auto a = item.getProperty ("aviso", {}); isObject (a))
            s.aviso = { true, text (a, "indicationId"), text (a, "sectionName"), flagOr (a, "contar", false) };
    }
    s.tablaDeAnuncio = compact (item.getProperty ("tablaDeAnuncio", {}));
    s.tablaSinAcento = compact (item.getProperty ("tablaSinAcento", {}));
    s.horarioDeIndicaciones = compact (item.getProperty ("horarioDeIndicaciones", {}));
    if (const auto f = item.getProperty ("frenteDeCuenta", {}); isObject (f))
        s.frenteDeCuenta = { true, numberOr (f, "bpm", 0.0), integerOr (f, "numerator", 0), integerOr (f, "denominator", 0),
                             text (f, "sectionKey"), flagOr (f, "renderClicks", true), flagOr (f, "renderVoice", true),
                             numberOr (f, "truncateSec", 0.0), integerOr (f, "countInBars", 2) };
    // Everything but "click" counts as audio, including an unknown kind, and leaves here with the
    // click fields at their defaults.
    if (item.getProperty ("kind", "audio").toString() != "click")
        return s;
    s.kind = 1;
    s.bpm = numberOr (item, "bpm", 0.0);
    s.numerator = integerOr (item, "numerator", 0);
    s.denominator = integerOr (item, "denominator", 0);
    s.bars = integerOr (item, "bars", 0);
    s.noAccent = flagOr (item, "noAccent", false);
    s.rampFromBpm = numberOr (item, "rampaDesdeBpm", 0.0);
    s.rampToBpm = numberOr (item, "rampaHastaBpm", 0.0);
    const auto contenido = item.getProperty ("contenido", {});
    if (! isObject (contenido))
        return s;
    // An entry without an indicationId is skipped, while a missing markerId is accepted as empty.
    if (const auto* list = arrayOf (contenido, "indications"))
        for (const auto& i : *list)
            if (isObject (i) && text (i, "indicationId").isNotEmpty())
            {
                IndicacionDeRecuadro r;
                r.indicationId = text (i, "indicationId");
                r.markerId = text (i, "markerId");
                readOffsets (i, r.offsetBars, r.offsetBeats, r.offsetSubBeat);
                s.indications.push_back (r);
            }
    if (const auto* list = arrayOf (contenido, "automation"))
        for (const auto& p : *list)
        {
            if (! isObject (p))
                continue;
            AutomatizacionDeRecuadro point;
            point.id = text (p, "id");
            point.transitionBeats = numberOr (p, "transitionBeats", 0.0);
            readOffsets (p, point.offsetBars, point.offsetBeats, point.offsetSubBeat);
            if (const auto* actions = arrayOf (p, "actions"))
                for (const auto& a : *actions)
                {
                    // An action needs both a target and a control; one that lacks either is left
                    // out and the rest of its point is kept.
                    if (! isObject (a) || text (a, "targetId").isEmpty() || text (a, "control").isEmpty())
                        continue;
                    corvantix::automation::Action action;
                    action.targetId = text (a, "targetId").toStdString();
                    action.control = text (a, "control").toStdString();
                    const auto v = a.getProperty ("value", {});
                    // The value keeps the type it had in the message, so a switch stays a bool and
                    // a name stays text. Whatever is neither goes through the number conversion.
                    if (v.isBool())
                        action.value = (bool) v;
                    else if (v.isString())
                        action.value = v.toString().toStdString();
                    else
                        action.value = corvantix::json::toDouble (v);
                    point.actions.push_back (std::move (action));
                }
            // A point whose actions were all refused has nothing to apply and is dropped whole.
            if (! point.actions.empty())
                s.automation.push_back (std::move (point));
        }
    return s;
}

// Decides whether a step enters the job. A click box needs a length, a tempo and a metre: 4/4 at
// 120 passes, while 4/1 or a tempo of 0 does not. Audio needs a length and a range that runs
// forward, so 8.0 to 8.0 is refused even with a positive durationSec. NaN fails too, since
// comparisons with it are false.
bool playable (const ExportRenderStep& s)
{
    if (s.kind == 1)
        return s.durationSec > 0 && s.bpm > 0 && s.numerator >= 1 && s.denominator >= 2;
    return s.durationSec > 0 && s.sourceEnd > s.sourceStart;
}

// The three blocks are independent: each is enabled by its own object being there, and one that is
// absent keeps the job's defaults.
void readCountIn (const juce::var& countIn, Job& job)
{
    if (const auto p = countIn.getProperty ("prelude", {}); isObject (p))
    {
        auto& r = job.prelude;
        r.enabled = true;
        r.bpm = numberOr (p, "bpm", 0.0);
        r.numerator = integerOr (p, "numerator", 0);
        r.denominator = integerOr (p, "denominator", 0);
        r.sectionKey = text (p, "sectionKey");
        r.renderClicks = flagOr (p, "renderClicks", true);
        r.renderVoice = flagOr (p, "renderVoice", true);
        r.truncateSec = numberOr (p, "truncateSec", 0.0);
        if (const auto* ids = arrayOf (p, "preludeIndicationIds"))
            for (const auto& v : *ids)
                r.preludeIndicationIds.add (v.toString());
        if (const auto* ids = arrayOf (p, "preludeMarkerIds"))
            for (const auto& v : *ids)
                r.preludeMarkerIds.add (v.toString());
        r.preludeGapSeconds = numberOr (p, "preludeGapSeconds", 0.2);
        r.adelantoSec = numberOr (p, "adelantoSec", 0.0);
        r.countTempoPropio = flagOr (p, "countTempoPropio", false);
        r.countInBars = integerOr (p, "countInBars", 2);
    }
    // This and the next block are filled by position, so the order of the values must follow the
    // order of the struct's fields; a swap between two doubles would still compile.
    if (const auto v = countIn.getProperty ("regionVoice", {}); isObject (v))
        job.regionVoice = { true, numberOr (v, "bpm", 0.0), integerOr (v, "numerator", 0), integerOr (v, "denominator", 0),
                            numberOr (v, "regionStartSec", 0.0), numberOr (v, "regionEndSec", 0.0), numberOr (v, "voiceDelaySec", 0.0),
                            numberOr (v, "voiceSpanSec", 0.0), text (v, "sectionKey"), integerOr (v, "countInBars", 2) };
    if (const auto c = countIn.getProperty ("cuentaSobreLaRegion", {}); isObject (c))
        job.regionCount = { true, numberOr (c, "bpm", 0.0), integerOr (c, "numerator", 0), integerOr (c, "denominator", 0),
                            text (c, "sectionKey"), flagOr (c, "renderClicks", true), flagOr (c, "renderVoice", true),
                            numberOr (c, "regionStartSec", 0.0), numberOr (c, "duracionSec", 0.0), integerOr (c, "countInBars", 2) };
}

// All or nothing: an exception from the parser or from one of the readers clears what was already
// stored and keeps its message in automationError. The request itself goes on without automation.
void readAutomation (const juce::String& text, ExportRequest& r)
{
    namespace a = corvantix::automation;
    try
    {
        const auto json = nlohmann::json::parse (text.toStdString());
        // Returns a copy, with the fallback used when the root is no object or lacks the key, so
        // the readers below receive a value in either case.
        const auto member = [&] (const char* key, nlohmann::json fallback) {
            return json.is_object() && json.contains (key) ? json[key] : fallback;
        };
        auto& out = r.job.automation;
        out.cues = a::parseCues (member ("cues", nlohmann::json::array()));
        out.baseState = a::parseStateMap (member ("baseState", nlohmann::json::object()));
        out.overrides = a::parseOverrides (member ("overrides", nlohmann::json::array()));
        out.songMap = a::parseSongMapContext (member ("songMap", nlohmann::json::object()));
        // The map is held in a named variable because items() refers to it throughout the loop.
        // Entries whose value is not a string are skipped.
        if (const auto map = member ("trackIdMap", nullptr); map.is_object())
            for (const auto& [k, v] : map.items())
                if (v.is_string())
                    out.trackIdMap[corvantix::json::textFromUtf8Checked (k)] = corvantix::json::textFromUtf8Checked (v.get<std::string>());
        // Set last, once every part has been read.
        out.enabled = true;
    }
    catch (const std::exception& e)
    {
        r.automationError = e.what();
        r.job.automation = {};
    }
}
} // namespace

// Falls back to the plain key whenever the twin is missing, is not valid base64, decodes to
// nothing or is not UTF-8. A bad twin is therefore not reported; the plain text simply takes its
// place.
juce::String readB64First (const juce::var& message, const char* key, const char* twin)
{
    if (message.hasProperty (twin))
    {
        juce::MemoryOutputStream out;
        if (juce::Base64::convertFromBase64 (out, text (message, twin)) && out.getDataSize() > 0)
        {
            const auto* bytes = static_cast<const char*> (out.getData());
            if (juce::CharPointer_UTF8::isValidString (bytes, (int) out.getDataSize()))
                if (auto decoded = corvantix::json::textFromUtf8Checked (bytes, out.getDataSize()); decoded.isNotEmpty())
                    return decoded;
        }
    }
    return text (message, key);
}

ExportRequest parseExportRequest (const juce::var& m)
{
    ExportRequest r;
    auto& job = r.job;
    job.songId = text (m, "songId");
    r.folder = readB64First (m, "folder", "folderB64");
    r.filename = readB64First (m, "filename", "filenameB64");
    job.format = text (m, "format");
    job.sourceStart = numberOr (m, "sourceStartTimeSec", 0.0);
    job.sourceEnd = numberOr (m, "sourceEndTimeSec", 0.0);
    if (const auto* plan = arrayOf (m, "renderPlan"))
    {
        job.steps.reserve ((size_t) plan->size());
        // Unplayable items vanish without an error. If none is left, the steps stay empty and the
        // renderer exports the range from sourceStart to sourceEnd instead.
        for (const auto& item : *plan)
            if (isObject (item))
                if (auto step = readStep (item); playable (step))
                    job.steps.push_back (std::move (step));
    }
    if (const auto countIn = m.getProperty ("countIn", {}); isObject (countIn))
        readCountIn (countIn, job);
    if (const auto automation = text (m, "automationJson"); automation.isNotEmpty())
        readAutomation (automation, r);
    return r;
}

juce::File resolveExportTarget (const juce::String& folder, const juce::String& fileName, const juce::File& musicFolder,
                                const juce::File& storageRoot)
{
    juce::File dir;
    // Used for matching the prefixes only. The path is cut from the original text, so its upper
    // and lower case survive, and swapping the slashes one for one keeps the positions equal in
    // both.
    const auto lower = folder.toLowerCase().replaceCharacter ('\\', '/');
    // The longer prefix has to be tested before "music/", which it also starts with. The cuts of
    // 16 and 6 characters are the lengths of the two prefixes.
    if (juce::File::isAbsolutePath (folder))
        dir = juce::File (folder);
    else if (lower.startsWith ("music/corvantix/"))
        dir = storageRoot.getChildFile (folder.substring (16));
    else if (lower.startsWith ("music/"))
        dir = musicFolder.getChildFile (folder.substring (6));
    else
        dir = musicFolder.getChildFile (folder);
    // Only a name: no folder levels and no "." or "..".
    auto name = fileName.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false);
    // "mixes\take.mp3" has become "take.mp3" by now, while ".." is emptied here. An emptied name,
    // or one that ended in a slash, falls back to "export".
    if (name.containsOnly ("."))
        name = {};
    return name.isEmpty() ? dir.getChildFile ("export") : dir.getChildFile (name);
}
} // namespace corvantix::mixexport
