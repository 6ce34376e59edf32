#include "bridge/commands/LoopCommands.h"

void registerLoopCommandHandlers (ActionTable& table, LoopCommandsHost& host)
{
    // missing numbers count as 0 and a missing "active" as false
    table.add ("SET_LOOP_REGION", [&host] (const juce::var& m)
    { host.setLoopRegion (m.getProperty ("start", 0.0), m.getProperty ("end", 0.0), m.getProperty ("active", false)); });
    table.add ("SET_BOUNDARY_SEEK_SA", [&host] (const juce::var& m)
    { host.setBoundarySeekSampleAccurate (m.getProperty ("triggerTime", 0.0), m.getProperty ("targetPosition", 0.0), m.getProperty ("active", false)); });
    table.add ("SET_BOUNDARY_SEEK_CHAIN", [&host] (const juce::var& m) { host.setBoundarySeekChain (TransportJumps::parseChain (m)); });
    table.add ("LOOP_SEEK", [&host] (const juce::var& m) { host.loopSeek (m.getProperty ("position", 0.0)); });
}
