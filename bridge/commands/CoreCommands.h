#pragma once

#include "bridge/ActionTable.h"
#include "platform/EventSink.h"

/** CORE_INVOKE: the page calls the pure-logic core by method name and gets exactly one
    CORE_INVOKE_RESPONSE back, matched by its "id", before the dispatcher returns. The reply
    goes out as JSON only. */
void registerCoreCommandHandlers (ActionTable& table, EventSink reply);
