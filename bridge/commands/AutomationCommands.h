#pragma once

#include "bridge/ActionTable.h"

#include <nlohmann/json.hpp>

/** What the automation commands need of the engine. */
struct AutomationCommandsHost
{
    virtual ~AutomationCommandsHost() = default;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual void setCoreAutomationInputs (const nlohmann::json& inputs) = 0;
    virtual void setUseCoreAutomation (bool on) = 0;
    virtual void setAutomationTouchedKeys (const juce::var& keys) = 0;
};

/** SET_AUTOMATION_CUES, SET_USE_CORE_AUTOMATION and SET_AUTOMATION_TOUCHED, inline. */
void registerAutomationHandlers (ActionTable& table, AutomationCommandsHost& host);
