/*
 * Passes the page's automation settings to the engine inside the handler, with nothing posted.
 * Cues arrive as JSON text within the message and are parsed here, while the on/off switch and the
 * touched keys are read from the message itself.
 */
#include "bridge/commands/AutomationCommands.h"

#include "bridge/MessageNumbers.h"
#include "platform/json/Utf8Text.h"

void registerAutomationHandlers (ActionTable& table, AutomationCommandsHost& host)
{
    table.add ("SET_AUTOMATION_CUES", [&host] (const juce::var& m)
    {
        // A missing payload becomes empty text, which the parser refuses by throwing, so it ends
        // in the log line below.
        const auto text = m.getProperty ("payloadJson", {}).toString().toStdString();
        try
        {
            // Parsed whole before anything changes: a broken text leaves the engine as it was.
            const auto inputs = nlohmann::json::parse (text);
            host.setCoreAutomationInputs (inputs);
        }
        catch (const std::exception& e)
        {
            host.sendDebugMessage ("[AUTO-CORE] payloadJson parse error: " + corvantix::json::textFromUtf8Checked (e.what()));
        }
    });
    table.add ("SET_USE_CORE_AUTOMATION", [&host] (const juce::var& m)
    {
        const bool on = corvantix::bridge::flagOr (m, "enabled", false);
        host.setUseCoreAutomation (on);
        host.sendDebugMessage (juce::String ("[AUTO-CORE] useCoreAutomation=") + (on ? "ON" : "OFF"));
    });
    table.add ("SET_AUTOMATION_TOUCHED", [&host] (const juce::var& m) { host.setAutomationTouchedKeys (m.getProperty ("keys", {})); });
}
