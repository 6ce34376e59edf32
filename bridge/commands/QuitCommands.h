#pragma once

#include "bridge/ActionTable.h"

/** What the quit commands need of the shell's quit handshake. Message thread. */
class QuitCommandsHost
{
public:
    virtual ~QuitCommandsHost() = default;
    virtual void requestFrontendQuit() = 0;
    virtual void confirmed() = 0;
    virtual void cancelled() = 0;
    virtual void hold() = 0;
};

/** The page's answers to a quit request, and its own close button. */
void registerQuitHandlers (ActionTable& table, QuitCommandsHost& handshake);
