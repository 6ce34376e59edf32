/*
 * Hands the chain parsed from SET_BOUNDARY_SEEK_CHAIN to the host, which must outlive the table.
 */
#include "bridge/commands/LoopCommands.h"

void registerLoopCommandHandlers (ActionTable& table, LoopCommandsHost& host)
{
    table.add ("SET_BOUNDARY_SEEK_CHAIN", [&host] (const juce::var& m) { host.setBoundarySeekChain (TransportJumps::parseChain (m)); });
}
