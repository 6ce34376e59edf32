#pragma once

#include "bridge/ActionTable.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The script of one "CORE_INVOKE_RESPONSE", ready for the page (PageEventScript). */
using CoreReplySink = std::function<void (const juce::String& script)>;

/** CORE_INVOKE: the page calls the pure-logic core by method name and gets exactly one
    CORE_INVOKE_RESPONSE back, matched by its "id", before the dispatcher returns. The reply
    goes out as JSON only, its envelope written once into the script the page runs. */
void registerCoreCommandHandlers (ActionTable& table, CoreReplySink reply);
