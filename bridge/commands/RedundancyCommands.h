#pragma once

#include "bridge/ActionTable.h"
#include "net/redundancy/RedundancyEngine.h"

#include <functional>

/** What the redundancy commands need of their owner. */
class RedundancyCommandsHost
{
public:
    virtual ~RedundancyCommandsHost() = default;
    virtual RedundancyEngine& redundancyEngine() = 0;
    /** Runs the task on the message thread after the current dispatch. */
    virtual void post (std::function<void()> task) = 0;
    /** A reply that goes to the page as JSON only. */
    virtual void replyJson (const juce::var& message) = 0;
    /** The backup peer's library server as the download worker is to use it. */
    virtual void setLanSource (const RedundancyEngine::FuenteLan& source) = 0;
};

/** Switching the backup link on and off, forcing a takeover, mirroring the front end's
    state to the peer, the library index, the download worker's peer, and diagnostics. */
void registerRedundancyCommandHandlers (ActionTable& table, RedundancyCommandsHost& host);

/** "REDUNDANCY_DIAGNOSIS" for these facts, posted as JSON only. */
void emitirDiagnosticoDeRedundancia (RedundancyCommandsHost& host, const corvantix::redundancy::HechosDeBusqueda& facts);
