/*
 * Links four page actions to the quit handshake, each a direct call without arguments.
 * WINDOW_CLOSE goes through requestFrontendQuit, so the close button enters the same handshake.
 */
#include "bridge/commands/QuitCommands.h"

void registerQuitHandlers (ActionTable& table, QuitCommandsHost& handshake)
{
    table.add ("APP_QUIT_CONFIRMED", [&handshake] (const juce::var&) { handshake.confirmed(); });
    table.add ("APP_QUIT_CANCELLED", [&handshake] (const juce::var&) { handshake.cancelled(); });
    table.add ("APP_QUIT_HOLD", [&handshake] (const juce::var&) { handshake.hold(); });
    table.add ("WINDOW_CLOSE", [&handshake] (const juce::var&) { handshake.requestFrontendQuit(); });
}
