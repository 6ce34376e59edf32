#pragma once

#include "core/song/SongOptionPlans.h"

#include <nlohmann/json.hpp>

/** The gateway's JSON forms of a song's options: as stored, as edited, the song's context
    and the change flags. Each reader takes only its own record's keys ("activeVersionId"
    and "fadeOutEnabled" stored, "versionId" and "fadeEnabled" edited). A "songKey" that is
    neither null nor a string raises the JSON library's type error.
*/
namespace corvantix::cloud
{
    song_options::OptionsSnapshot parseOptionsSnapshot (const nlohmann::json& value);
    song_options::OptionsLocalState parseOptionsLocalState (const nlohmann::json& value);
    song_options::SongContext parseSongContext (const nlohmann::json& value);

    /** All twelve members, always. */
    nlohmann::json changeFlagsToJson (const song_options::ChangeFlags& flags);
}
