#pragma once

#include "bridge/ActionTable.h"
#include "engine/click/TransportJumps.h"

/** What the boundary-seek chain command needs of the engine. (The loop region, the single
    boundary seeks and the loop seek are transport commands.) */
struct LoopCommandsHost
{
    virtual ~LoopCommandsHost() = default;
    virtual void setBoundarySeekChain (const std::vector<SaltoDeLaCadenaFuente>& chain) = 0;
};

/** SET_BOUNDARY_SEEK_CHAIN. */
void registerLoopCommandHandlers (ActionTable& table, LoopCommandsHost& host);
