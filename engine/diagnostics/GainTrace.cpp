// The gain trace: armed for a number of seconds, bound to the stages, dumped to its file.
#include "engine/diagnostics/GainTrace.h"
#include "platform/json/JsonWriter.h"

#include "platform/linux/FileWrite.h"

namespace
{
juce::String base64Of (const juce::String& text) { return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
} // namespace

GainTrace::GainTrace (Needs n) : needs (std::move (n)) {}

void GainTrace::arm (double seconds)
{
    // Written as a negated test so that NaN disarms too, like zero and negative values.
    if (! (seconds > 0))
    {
        gainTrace.disarm();
        needs.log ("[GAIN-TRACE] desarmada");
        return;
    }
    // The rate is chosen in three steps: the open device's own rate if above 0, else the stored
    // one, else 48000.
    double sr = needs.deviceSampleRate.load() > 0 ? needs.deviceSampleRate.load() : 48000.0;
    int block = 1024;
    if (auto* device = needs.devices.getCurrentAudioDevice())
    {
        const int size = device->getCurrentBufferSizeSamples();
        // The block is a divisor below, so a device reporting 0 or less counts as 1. With no
        // device the 1024 above stays.
        block = size >= 2 ? size : 1;
        if (device->getCurrentSampleRate() > 0)
            sr = device->getCurrentSampleRate();
    }
    // The estimate takes one entry per source and block. Two tracks count as four, giving 8
    // sources; six tracks give 10.
    const double sources = (double) juce::jmax ((int) needs.tracks.size(), 4) + 4;
    const double perSecond = sr / block * sources;
    // With 8 sources at 48000 Hz and blocks of 1024, perSecond is 48000 / 1024 * 8 = 375, so 10
    // seconds ask for 3750 entries. One second would ask for 375 and is raised to 1024. The upper
    // limit bounds the memory a very long request can take.
    const auto requested = (size_t) juce::jlimit (1024.0, 2097152.0, seconds * perSecond);
    const bool ok = gainTrace.arm (requested);
    // Read back from the ring rather than taken from requested, so the log line tells the seconds
    // that really fit.
    const auto capacity = gainTrace.capacity();
    needs.log ("[GAIN-TRACE] " + (ok ? juce::String ("armada") : juce::String::fromUTF8 ("FALL\xc3\x93 al armar")) + " | seconds="
                      + juce::String (seconds, 1) + " | sr=" + juce::String (sr, 0) + " block=" + juce::String (block) + " | fuentes="
                      + juce::String (sources, 0) + " | ~" + juce::String (juce::roundToInt (perSecond)) + " entradas/s | capacidad=" + juce::String ((juce::int64) capacity)
                      + " (~" + juce::String (perSecond > 0 ? (double) capacity / perSecond : 0.0, 1) + " s)");
}

void GainTrace::dump (const juce::File& folder)
{
    // Disarming comes before the snapshot, so the capture ends here. Tracing stays off after a
    // dump until arm is called again.
    gainTrace.disarm();
    const auto snap = gainTrace.snapshot();
    double sr = needs.deviceSampleRate.load() > 0 ? needs.deviceSampleRate.load() : 48000.0;
    int bufferSize = 0;
    if (auto* device = needs.devices.getCurrentAudioDevice())
    {
        bufferSize = device->getCurrentBufferSizeSamples();
        if (device->getCurrentSampleRate() > 0)
            sr = device->getCurrentSampleRate();
    }
    folder.createDirectory();
    const auto file = folder.getChildFile ("gain-trace-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".json");
    bool ok = false;
    {
        // The whole JSON text is built in memory and handed over in a single write, so ok covers
        // the file as a whole.
        juce::MemoryOutputStream out;
        {
            out << "{\"schema\":\"corvantix.gain-trace.v2\",\"sampleRate\":" << juce::String (sr, 0)
                << ",\"sessionSampleRate\":" << juce::String (needs.songSampleRate.load(), 0) << ",\"bufferSize\":" << bufferSize
                << ",\"capacity\":" << (juce::int64) gainTrace.capacity() << ",\"wrapped\":" << (snap.wrapped ? "true" : "false")
                << ",\"totalWrites\":" << (juce::int64) snap.totalWrites << ",\"droppedEntries\":" << (juce::int64) snap.droppedEntries
                << ",\"legend\":{";
            juce::StringArray names;
            // The legend lists the tracks loaded now, not those at the time of arming: entries of
            // a track removed since then keep an id with no name. The "track:" prefix and "click"
            // must match what bindTraces hashes, or the ids in the entries would not be found.
            for (const auto& [id, t] : needs.tracks)
                names.add ("track:" + id);
            names.addArray ({ "click", "guia", "pad1", "pad2" });
            // Object keys in JSON must be strings, so the numeric ids are quoted. Names go through
            // jsonText because a track id may hold characters that need escaping.
            for (int i = 0; i < names.size(); ++i)
                out << (i > 0 ? "," : "") << "\"" << juce::String ((juce::int64) corvantix::audio::traceIdOf (names[i].toRawUTF8())) << "\":" << corvantix::json::jsonText (juce::var (names[i]));
            out << "},\"entries\":[";
            for (size_t i = 0; i < snap.entries.size(); ++i)
            {
                const auto& e = snap.entries[i];
                // Each entry is a bare array to keep the file small, so its order is part of the
                // format: clock, position, stage id, gainA, gainB. Changing it breaks readers of
                // this schema.
                out << (i > 0 ? ",[" : "[") << (juce::int64) e.clock << "," << (juce::int64) e.position << "," << (juce::int64) e.stageId << ","
                    << juce::String (e.gainA, 6) << "," << juce::String (e.gainB, 6) << "]";
            }
            out << "]}";
        }
        ok = corvantix::files::writeReplacing (file, out.getData(), out.getDataSize());
    }
    needs.log ("[GAIN-TRACE] volcado " + (ok ? juce::String ("OK") : juce::String::fromUTF8 ("FALL\xc3\x93")) + " | "
                      + juce::String ((juce::int64) snap.entries.size()) + " entradas"
                      + (snap.wrapped ? " | SE DIO VUELTA (captura inservible)" : "") + " | " + file.getFullPathName());
    // The event goes out after a failed write as well, with ok false and the path that was tried,
    // so a listener gets an answer either way.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "GAIN_TRACE_WRITTEN");
    o->setProperty ("ok", ok);
    o->setProperty ("path", file.getFullPathName());
    o->setProperty ("pathB64", base64Of (file.getFullPathName()));
    o->setProperty ("wrapped", snap.wrapped);
    o->setProperty ("entries", (int) snap.entries.size());
    o->setProperty ("droppedEntries", (double) snap.droppedEntries);
    needs.emit (juce::var (o));
}

void GainTrace::bindTraces()
{
    // Rewritten only when a stage's binding changed: a recalculation must not churn the atomics.
    for (auto& [id, t] : needs.tracks)
    {
        // Nothing is recorded for a track without a gain stage, so it is bound on a later call,
        // once it has one.
        if (t->gainStage == nullptr)
            continue;
        const auto traceId = corvantix::audio::traceIdOf (("track:" + id).toRawUTF8());
        // A track not seen before is inserted with 0, meaning not bound yet. The map knows ids,
        // not stages: when a track gets a new stage under the same id, forgetTrack must be called
        // first, or the ids compare equal and the new stage writes nothing to the ring.
        auto& bound = boundTraceIds[id];
        if (bound == traceId)
            continue;
        // The stage receives the addresses of the ring and of the router's sample counter, so both
        // must outlive its use of them.
        t->gainStage->setTrace (&gainTrace, &needs.router.samplesRendered, traceId);
        bound = traceId;
    }
    // The click has a single stage that is never forgotten here: forgetTracks clears only the
    // track bindings.
    if (const auto clickId = corvantix::audio::traceIdOf ("click"); clickTraceBound != clickId)
    {
        needs.clickStripGain.setTrace (&gainTrace, &needs.router.samplesRendered, clickId);
        clickTraceBound = clickId;
    }
}
