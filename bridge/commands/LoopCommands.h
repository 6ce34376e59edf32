#pragma once

#include "bridge/ActionTable.h"
#include "engine/click/TransportJumps.h"

/** What the loop and boundary-seek commands need of the engine. */
struct LoopCommandsHost
{
    virtual ~LoopCommandsHost() = default;
    virtual void setLoopRegion (double start, double end, bool active) = 0;
    virtual void setBoundarySeekSampleAccurate (double trigger, double target, bool active) = 0;
    virtual void setBoundarySeekChain (const std::vector<SaltoDeLaCadenaFuente>& chain) = 0;
    virtual void loopSeek (double target) = 0;
};

/** SET_LOOP_REGION, SET_BOUNDARY_SEEK_SA, SET_BOUNDARY_SEEK_CHAIN and LOOP_SEEK. */
void registerLoopCommandHandlers (ActionTable& table, LoopCommandsHost& host);
