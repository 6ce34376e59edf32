#pragma once

#include "core/song/BoundaryDecision.h"

#include <nlohmann/json.hpp>

/** The JSON forms of the section-boundary decision. Nothing is required: every key has a
    default, array elements of the wrong kind become default records, and a dispatch part
    given as anything but an object is absent. The written dispatch reads back unchanged,
    so the page can send "newDispatch" back as the next "dispatch".
*/
namespace corvantix::cloud
{
    state::BoundarySnapshot snapshotFromJson (const nlohmann::json& value);
    state::BoundaryDispatch dispatchFromJson (const nlohmann::json& value);
    /** All five keys; an absent part is null. */
    nlohmann::json dispatchToJson (const state::BoundaryDispatch& dispatch);
    nlohmann::json decisionToJson (const state::BoundaryDecision& decision);

    /** {"snapshot", "dispatch"} -> the decision. */
    nlohmann::json decideBoundaryActionFromJson (const nlohmann::json& payload);
}
