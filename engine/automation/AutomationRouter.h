#pragma once

#include "engine/loading/TrackGains.h"
#include "engine/output/BusLevels.h"
#include "engine/output/MultiBusRouter.h"

#include <map>
#include <string>
#include <variant>

/** Automation's one way into the mixer: named targets ("click", "guide", "master", a bus, a track
    by the front end's id translated to the engine's). Built where needed and dropped after use;
    the song's automation and the mix export write through it. Message thread. */
struct AutomationRouter
{
    /** A control's value as automation writes or reads it: a linear level or a flag. */
    using ControlValue = std::variant<float, bool>;

    corvantix::loading::MezcladorDePistas& mixer;
    corvantix::loading::MezcladorDePistas::TrackMap& tracks;
    MultiBusRouter& router;
    BusLevels& buses;
    const std::map<std::string, std::string>& idMap;

    std::string nativeTrackId (const std::string& targetId) const;
    /** True when written; sets needsGains for the click, the guide and tracks. */
    bool writeRaw (const std::string& targetId, const std::string& control, ControlValue value, bool& needsGains);
    bool read (const std::string& targetId, const std::string& control, ControlValue& out) const;
};
