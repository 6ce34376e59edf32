#pragma once

#include "bridge/ActionTable.h"

class QuitHandshake;

/** The page's answers to a quit request, and its own close button. */
void registerQuitHandlers (ActionTable& table, QuitHandshake& handshake);
