/*
 * Records gain values for a requested stretch of time and later writes what was captured to a JSON
 * file. armGainTrace turns seconds into a number of entries, using the device's block rate and the
 * number of sources. dumpGainTrace stops the recording, takes a snapshot, builds the JSON in
 * memory and writes it out, then reports the result as a debug message and, when a callback is
 * set, as an event. Both work on gainTrace, and a dump leaves it disarmed, so another capture
 * needs another arm.
 */
#include "engine/AudioEngine.h"

#include "platform/linux/FileWrite.h"

namespace
{
// Encodes the UTF-8 bytes rather than the characters: "é" goes in as two bytes and comes out as
// "w6k=".
juce::String base64Of (const juce::String& text) { return juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()); }
} // namespace

void AudioEngine::armGainTrace (double seconds)
{
    // Written as a negated comparison so that NaN disarms too, along with zero and negative
    // values.
    if (! (seconds > 0))
    {
        gainTrace.disarm();
        sendDebugMessage ("[GAIN-TRACE] desarmada");
        return;
    }
    double sr = deviceSampleRate.load() > 0 ? deviceSampleRate.load() : 48000.0;
    int block = 1024;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const int size = device->getCurrentBufferSizeSamples();
        // A size below 2 counts as 1, which keeps the division below away from zero.
        block = size >= 2 ? size : 1;
        if (device->getCurrentSampleRate() > 0)
            sr = device->getCurrentSampleRate();
    }
    // At least four tracks are counted, plus four for the click, guide and two pads named in the
    // dump's legend: 2 tracks give 8 sources, 10 give 14.
    const double sources = (double) juce::jmax ((int) tracks.size(), 4) + 4;
    const double perSecond = sr / block * sources;
    // At 48000 Hz, blocks of 1024 and 8 sources there are 375 entries per second, so 10 s asks for
    // 3750, while 1 s asks for 375 and is raised to 1024.
    const auto requested = (size_t) juce::jlimit (1024.0, 2097152.0, seconds * perSecond);
    const bool ok = gainTrace.arm (requested);
    // Read back after arming, so the message gives the seconds that the real capacity covers, not
    // the seconds asked for.
    const auto capacity = gainTrace.capacity();
    sendDebugMessage ("[GAIN-TRACE] " + (ok ? juce::String ("armada") : juce::String::fromUTF8 ("FALL\xc3\x93 al armar")) + " | seconds="
                      + juce::String (seconds, 1) + " | sr=" + juce::String (sr, 0) + " block=" + juce::String (block) + " | fuentes="
                      + juce::String (sources, 0) + " | ~" + juce::String (juce::roundToInt (perSecond)) + " entradas/s | capacidad=" + juce::String ((juce::int64) capacity)
                      + " (~" + juce::String (perSecond > 0 ? (double) capacity / perSecond : 0.0, 1) + " s)");
}

void AudioEngine::dumpGainTrace (const juce::File& folder)
{
    // Recording stops before the snapshot is taken, so the trace is no longer armed while it is
    // being read.
    gainTrace.disarm();
    const auto snap = gainTrace.snapshot();
    double sr = deviceSampleRate.load() > 0 ? deviceSampleRate.load() : 48000.0;
    int bufferSize = 0;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        bufferSize = device->getCurrentBufferSizeSamples();
        if (device->getCurrentSampleRate() > 0)
            sr = device->getCurrentSampleRate();
    }
    folder.createDirectory();
    const auto file = folder.getChildFile ("gain-trace-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S") + ".json");
    bool ok = false;
    {
        juce::MemoryOutputStream out;
        {
            out << "{\"schema\":\"corvantix.gain-trace.v2\",\"sampleRate\":" << juce::String (sr, 0)
                << ",\"sessionSampleRate\":" << juce::String (sessionSampleRate.load(), 0) << ",\"bufferSize\":" << bufferSize
                << ",\"capacity\":" << (juce::int64) gainTrace.capacity() << ",\"wrapped\":" << (snap.wrapped ? "true" : "false")
                << ",\"totalWrites\":" << (juce::int64) snap.totalWrites << ",\"droppedEntries\":" << (juce::int64) snap.droppedEntries
                << ",\"legend\":{";
            // Entries identify their source by number only; the legend pairs numbers with names,
            // built from the tracks loaded at the time of the dump.
            juce::StringArray names;
            for (const auto& [id, t] : tracks)
                names.add ("track:" + id);
            names.addArray ({ "click", "guia", "pad1", "pad2" });
            for (int i = 0; i < names.size(); ++i)
                out << (i > 0 ? "," : "") << "\"" << juce::String ((juce::int64) corvantix::audio::traceIdOf (names[i].toRawUTF8())) << "\":" << juce::JSON::toString (names[i]);
            out << "},\"entries\":[";
            // Each entry is a bare array, so the order clock, position, stage, gainA, gainB is
            // part of the format that readers depend on.
            for (size_t i = 0; i < snap.entries.size(); ++i)
            {
                const auto& e = snap.entries[i];
                out << (i > 0 ? ",[" : "[") << (juce::int64) e.clock << "," << (juce::int64) e.position << "," << (juce::int64) e.stageId << ","
                    << juce::String (e.gainA, 6) << "," << juce::String (e.gainB, 6) << "]";
            }
            out << "]}";
        }
        ok = corvantix::files::writeReplacing (file, out.getData(), out.getDataSize());
    }
    sendDebugMessage ("[GAIN-TRACE] volcado " + (ok ? juce::String ("OK") : juce::String::fromUTF8 ("FALL\xc3\x93")) + " | "
                      + juce::String ((juce::int64) snap.entries.size()) + " entradas"
                      + (snap.wrapped ? " | SE DIO VUELTA (captura inservible)" : "") + " | " + file.getFullPathName());
    // Without a callback the file has still been written; just the event is skipped.
    if (! eventCallback)
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "GAIN_TRACE_WRITTEN");
    o->setProperty ("ok", ok);
    o->setProperty ("path", file.getFullPathName());
    o->setProperty ("pathB64", base64Of (file.getFullPathName()));
    o->setProperty ("wrapped", snap.wrapped);
    o->setProperty ("entries", (int) snap.entries.size());
    o->setProperty ("droppedEntries", (double) snap.droppedEntries);
    emit (juce::var (o));
}
