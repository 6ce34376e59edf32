/*
 * Registers the page's transport, song-loading and mixer actions in the ActionTable and turns each
 * message into calls on the SongCommandsHost. Handlers read keys with a fallback where a missing
 * key has a sensible meaning, then either call the host at once or queue the work. Transport
 * commands are queued through postInOrder; loads, snapshots and bus volumes through post; the
 * other mixer setters run inside the handler. The handlers and the tasks they queue hold the host
 * by reference, so it has to outlive the table's use of them.
 */
#include "bridge/commands/SongCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/NumberDomains.h"
#include "platform/sonda/TareaMedida.h"

#include <cmath>

namespace
{
using namespace corvantix::bridge;

// Supplies 0 as the usual fallback. The host takes these volumes as decibels, so a message without
// "volume" asks for 0 dB, not for silence.
float floatOf (const juce::var& m, const char* key, float fallback = 0.0f) { return floatOr (m, key, fallback); }

/** The transport command, on the message thread after the dispatcher has returned. */
void runTransportCommand (SongCommandsHost& host, const juce::String& command, const juce::var& m)
{
    // Names are matched exactly, case included, and a command that matches none ends here without
    // a host call or an answer. PLAY passes on the whole message because the host reads its keys.
    // A loop region or boundary seek with no "active" key arrives as inactive, so an incomplete
    // message cannot switch one on.
    if (command == "PLAY") host.play (m);
    else if (command == "STOP") host.stop();
    else if (command == "PAUSE") host.pause();
    else if (command == "SET_LOOP_REGION") host.setLoopRegion (numberOr (m, "start", 0.0), numberOr (m, "end", 0.0), flagOr (m, "active", false));
    else if (command == "SET_BOUNDARY_SEEK")
        host.setBoundarySeek (numberOr (m, "triggerTime", 0.0), numberOr (m, "targetPosition", 0.0), flagOr (m, "active", false));
    else if (command == "SET_BOUNDARY_SEEK_SA")
        host.setBoundarySeekSampleAccurate (numberOr (m, "triggerTime", 0.0), numberOr (m, "targetPosition", 0.0), flagOr (m, "active", false));
    else if (command == "RESUME") host.resume();
    else if (command == "SEEK") host.seek (number (m, "position"));
    else if (command == "LOOP_SEEK") host.loopSeek (number (m, "position"));
    else if (command == "FADE_OUT") host.musicFade (true, floatNumber (m, "duration"), flagOr (m, "deLaPersona", false));
    else if (command == "FADE_IN") host.musicFade (false, floatNumber (m, "duration"), flagOr (m, "deLaPersona", false));
}

/** The posted half of "LOAD_SONG": the keys are read and the engine loads. */
void runLoadSong (SongCommandsHost& host, juce::var m)
{
    // Lives until the function returns, so its scope covers the checks below as well as
    // host.loadSong.
    corvantix::sonda::TareaMedida task ("carga diferida", "LOAD_SONG");
    // Only a bpm that is present but unusable is replaced here; a missing one is left to
    // tempoOrDefault below. Writing through o changes the object m refers to, which is the clone
    // made by the handler and not the page's message.
    if (auto* o = m.getDynamicObject(); o != nullptr && m.hasProperty ("bpm"))
    {
        const auto raw = m.getProperty ("bpm", {});
        const double bpm = toDouble (raw, 0.0);
        // Written as a negation so that a NaN is caught too: NaN > 0.0 is false, so the test
        // succeeds, whereas bpm <= 0.0 would let it through. Text that cannot be read as a number
        // falls back to 0 and therefore also becomes 120.
        if (! (bpm > 0.0))
        {
            juce::Logger::writeToLog ("LOAD_SONG: invalid bpm=" + raw.toString() + " in payload, using 120");
            o->setProperty ("bpm", 120.0);
        }
    }
    // The song's numbers in the engine's domains before anything is loaded: the song is refused
    // whole, with the page told, rather than its tempo or times overflowing the click and guide.
    corvantix::json::tempoOrDefault (m, "bpm", 120.0);
    corvantix::json::tempoOrDefault (m, "stretchBpm", 0.0);
    for (const char* key : { "duration", "startPositionSec", "audioLeadPadSec" })
        corvantix::json::numberWithin (m, key, corvantix::json::songSeconds, 0.0);
    // The fallback of 800 bars serves the log text only. It is not written into m, so loadSong
    // still sees a missing "numBars" as missing.
    host.sendDebugMessage ("Native: LOAD_SONG. Name: " + m.getProperty ("name", "").toString() + " BPM: "
                           + m.getProperty ("bpm", 120.0).toString() + " numBars: " + m.getProperty ("numBars", 800).toString());
    const auto peaks = m.getProperty ("peakTracks", {});
    host.sendDebugMessage ("LOAD_SONG cache check: songId=" + m.getProperty ("songId", "").toString() + " stretchBpm="
                           + juce::String (numberOr (m, "stretchBpm", 0.0)) + " stretchSemi="
                           + juce::String (numberOr (m, "stretchSemitones", 0.0)) + " skipPeaks="
                           + (flagOr (m, "skipPeaks", false) ? "true" : "false") + " peakTracks="
                           + juce::String (peaks.isArray() ? peaks.size() : 0));
    host.loadSong (m);
}
} // namespace

void registerSongCommandHandlers (ActionTable& table, SongCommandsHost& host)
{
    // Both debug lines are sent on arrival, before the command is queued, so they mark when the
    // message came in and not when it was carried out.
    table.add ("TRANSPORT_CONTROL", [&host] (const juce::var& m)
    {
        const auto command = m.getProperty ("command", "").toString();
        host.sendDebugMessage ("Native: TRANSPORT_CONTROL " + command);
        host.sendDebugMessage ("[BRIDGE-IN] TRANSPORT_CONTROL " + command
                               + " arrived (correlates with [INIT-FLOW] timestamps to detect race with initialise())");
        // The task outlives the handler's reference to m, and copying a juce::var only shares its
        // object, so a deep clone is taken. postInOrder keeps the page's sequence: a PLAY sent
        // after a SEEK must not overtake it, which plain post does not promise.
        host.postInOrder ([&host, command, copy = m.clone()] { runTransportCommand (host, command, copy); });
    });

    table.add ("LOAD_SONG", [&host] (const juce::var& m)
    {
        // The clone also gives runLoadSong a message of its own to correct, since it may write a
        // new bpm into it.
        host.post ([&host, copy = m.clone()] { runLoadSong (host, copy); });
    });

    // Called straight from the handler, so a cancel does not wait its turn behind posted tasks.
    table.add ("CANCEL_LOAD", [&host] (const juce::var&) { host.cancelLoad(); });

    table.add ("GET_TRANSPORT_SNAPSHOT", [&host] (const juce::var& m)
    {
        const auto id = m.getProperty ("id", "").toString();
        // The snapshot is built when the task runs, so it shows the state at that moment and not
        // at the time of the request. Only the id has to be carried over, and it lets the page
        // match the answer to its question.
        host.post ([&host, id]
        {
            auto snapshot = host.buildTransportSnapshot();
            if (auto* o = snapshot.getDynamicObject())
                o->setProperty ("id", id);
            host.sendEvent (snapshot);
        });
    });

    table.add ("SET_TRACK_VOLUME", [&host] (const juce::var& m) { host.setTrackVolume (m.getProperty ("id", "").toString(), floatOf (m, "volume")); });
    table.add ("SET_TRACK_MUTE", [&host] (const juce::var& m) { host.setTrackMute (m.getProperty ("id", "").toString(), flagOr (m, "muted", false)); });
    table.add ("SET_TRACK_SOLO", [&host] (const juce::var& m) { host.setTrackSolo (m.getProperty ("id", "").toString(), flagOr (m, "soloed", false)); });
    // Missing cut-offs become 20 Hz and 20000 Hz, the ends of the audible range, so a message with
    // only one of them leaves the other filter practically open.
    table.add ("SET_TRACK_FILTERS", [&host] (const juce::var& m)
    { host.setTrackFilters (m.getProperty ("id", "").toString(), floatOf (m, "highpassHz", 20.0f), floatOf (m, "lowpassHz", 20000.0f)); });
    table.add ("SET_TRACK_REVERB", [&host] (const juce::var& m)
    { host.setTrackReverb (m.getProperty ("id", "").toString(), floatOf (m, "reverb"), floatOf (m, "espacio", 0.5f)); });
    table.add ("SET_NIVELACION_DE_CANCION", [&host] (const juce::var& m)
    { host.setNivelacionDeCancion (m.getProperty ("songId", "").toString(), floatOf (m, "db")); });
    table.add ("SET_MASTER_VOLUME", [&host] (const juce::var& m) { host.setMasterVolume (floatOf (m, "volume")); });
    table.add ("SET_BUS_VOLUME", [&host] (const juce::var& m)
    {
        // The keys are read before posting, so the task carries just a string and a float and
        // needs no clone of the message.
        const auto group = m.getProperty ("groupId", "").toString();
        const float db = floatOf (m, "volume");
        host.post ([&host, group, db] { host.setBusVolume (group, db); });
    });
    table.add ("SET_METRONOME_MUTE", [&host] (const juce::var& m) { host.setMetronomeMute (flagOr (m, "muted", false)); });
    table.add ("SET_METRONOME_SOLO", [&host] (const juce::var& m) { host.setMetronomeSolo (flagOr (m, "soloed", false)); });
    table.add ("SET_GUIDE_VOLUME", [&host] (const juce::var& m) { host.setGuideVolume (floatOf (m, "volume")); });
    table.add ("SET_GUIDE_MUTE", [&host] (const juce::var& m) { host.setGuideMute (flagOr (m, "muted", false)); });
    table.add ("SET_GUIDE_SOLO", [&host] (const juce::var& m) { host.setGuideSolo (flagOr (m, "soloed", false)); });
    // The message is handed over by reference and uncloned; the reference holds only for the
    // length of this call.
    table.add ("BATCH_MIX_STATE", [&host] (const juce::var& m) { host.batchMixState (m); });
}

void registerSongSettingsHandlers (ActionTable& table, SongCommandsHost& host)
{
    table.add ("SET_SECTION_ANNOUNCE_FULLBAR", [&host] (const juce::var& m) { host.setSectionAnnounceFullBar (flagOr (m, "enabled", false)); });
    table.add ("SET_GAIN_TRACE", [&host] (const juce::var& m) { host.armGainTrace (numberOr (m, "seconds", 0.0)); });
    table.add ("DUMP_GAIN_TRACE", [&host] (const juce::var&) { host.dumpGainTrace(); });
}
