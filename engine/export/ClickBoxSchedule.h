#pragma once

#include "core/song/ClickShape.h"
#include "engine/export/ExportJob.h"

#include <set>
#include <string>
#include <vector>

namespace corvantix::mixexport
{
/** The shape of a click box of a plan: one iteration of its bars, ramped when both ends are given. */
corvantix::state::FormaDeClick shapeOfClickBox (const ExportRenderStep& box);

/** A box's automation points placed on its own time: cues in seconds from the box's start, and
    the keys they name (a box changes nothing else). */
struct ClickBoxAutomation
{
    std::vector<corvantix::automation::Cue> cues;
    std::set<std::string> allowed;
    double bpm = 120.0;   // the tempo the cues' beats are counted in
};
ClickBoxAutomation scheduleClickBoxAutomation (const ExportRenderStep& box, double sampleRate);

/** The box's indications as (indication number, sample from the box's start) at a rate. */
std::vector<corvantix::state::CueProgramado> scheduleClickBoxIndications (const ExportRenderStep& box, double sampleRate);
} // namespace corvantix::mixexport
