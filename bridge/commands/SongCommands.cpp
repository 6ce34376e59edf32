#include "bridge/commands/SongCommands.h"

#include <cmath>

void registerSongCommandHandlers (ActionTable& table, SongCommandsHost& host)
{
    table.add ("TRANSPORT_CONTROL", [&host] (const juce::var& m)
    {
        const auto command = m.getProperty ("command", "").toString();
        host.sendDebugMessage ("Native: TRANSPORT_CONTROL " + command);
        host.sendDebugMessage ("[BRIDGE-IN] TRANSPORT_CONTROL " + command
                               + " arrived (correlates with [INIT-FLOW] timestamps to detect race with initialise())");
        if (command == "PLAY") host.play (m);
        else if (command == "STOP") host.stop();
        else if (command == "PAUSE") host.pause();
        else if (command == "SEEK") host.seek ((double) m.getProperty ("position", 0.0));
    });

    table.add ("LOAD_SONG", [&host] (const juce::var& m)
    {
        auto copy = m.clone();
        if (auto* o = copy.getDynamicObject(); o != nullptr && m.hasProperty ("bpm"))
        {
            const auto raw = m.getProperty ("bpm", {});
            const double bpm = raw.isString() ? raw.toString().getDoubleValue() : (double) raw;
            if (! (bpm > 0.0))
            {
                juce::Logger::writeToLog ("LOAD_SONG: invalid bpm=" + raw.toString() + " in payload, using 120");
                o->setProperty ("bpm", 120.0);
            }
        }
        host.sendDebugMessage ("Native: LOAD_SONG. Name: " + m.getProperty ("name", "").toString()
                               + " BPM: " + copy.getProperty ("bpm", 120.0).toString()
                               + " numBars: " + m.getProperty ("numBars", 800).toString());
        host.loadSong (copy);
    });

    table.add ("CANCEL_LOAD", [&host] (const juce::var&) { host.cancelLoad(); });

    table.add ("SET_TRACK_VOLUME", [&host] (const juce::var& m)
    { host.setTrackVolume (m.getProperty ("id", "").toString(), (float) (double) m.getProperty ("volume", 0.0)); });
    table.add ("SET_TRACK_MUTE", [&host] (const juce::var& m)
    { host.setTrackMute (m.getProperty ("id", "").toString(), m.getProperty ("muted", false)); });
    table.add ("SET_TRACK_SOLO", [&host] (const juce::var& m)
    { host.setTrackSolo (m.getProperty ("id", "").toString(), m.getProperty ("soloed", false)); });
    table.add ("SET_NIVELACION_DE_CANCION", [&host] (const juce::var& m)
    { host.setNivelacionDeCancion (m.getProperty ("songId", "").toString(), (float) (double) m.getProperty ("db", 0.0)); });
    table.add ("SET_METRONOME_MUTE", [&host] (const juce::var& m) { host.setMetronomeMute (m.getProperty ("muted", false)); });
    table.add ("SET_METRONOME_SOLO", [&host] (const juce::var& m) { host.setMetronomeSolo (m.getProperty ("soloed", false)); });
    table.add ("SET_GUIDE_VOLUME", [&host] (const juce::var& m) { host.setGuideVolume ((float) (double) m.getProperty ("volume", 0.0)); });
    table.add ("SET_GUIDE_MUTE", [&host] (const juce::var& m) { host.setGuideMute (m.getProperty ("muted", false)); });
    table.add ("SET_GUIDE_SOLO", [&host] (const juce::var& m) { host.setGuideSolo (m.getProperty ("soloed", false)); });
    table.add ("BATCH_MIX_STATE", [&host] (const juce::var& m) { host.batchMixState (m); });
}
