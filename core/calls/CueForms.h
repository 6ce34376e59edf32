#pragma once

#include "core/song/ClickShape.h"
#include "core/song/MidiCueClipboard.h"

#include <nlohmann/json.hpp>

/** The gateway's JSON forms of MIDI cues, the cue clipboard, the place a cue operation
    targets and the click shape of a box. Optional texts and the velocity are read strictly:
    a present, non-null value of the wrong kind raises the JSON library's type error, so the
    call fails instead of silently losing the user's cue data.
*/
namespace corvantix::cloud
{
    /** "NOTE_ON", "CC", "NOTE_OFF"; every other text is "PC". */
    midi_cues::MessageType parseMessageType (const std::string& text);
    std::string messageTypeText (midi_cues::MessageType type);

    midi_cues::Cues parseMidiCueArray (const nlohmann::json& value);
    nlohmann::json midiCueArrayToJson (const midi_cues::Cues& cues);

    /** A box when "recuadro" holds an object, else a section occurrence. */
    midi_cues::LugarDeMarcadores parseLugarDeMarcadores (const nlohmann::json& value);

    /** Zero defaults, not 4/4 or 120; the ramp is never read. */
    state::FormaDeClick parseFormaDeClick (const nlohmann::json& value);

    midi_cues::MidiCueClipboard parseClipboard (const nlohmann::json& value);
    nlohmann::json clipboardToJson (const midi_cues::MidiCueClipboard& clipboard);
}
