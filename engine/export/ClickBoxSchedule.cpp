/*
 * Places what a click box of an export plan carries on the box's own time line. Both schedulers
 * turn the box into the same shape, collect its points as bar, beat and sub-beat offsets, and let
 * programarCuesDeClick find their samples. Automation comes back as cues in seconds plus the keys
 * they may change, while indications stay as numbers and samples.
 */
#include "engine/export/ClickBoxSchedule.h"

namespace corvantix::mixexport
{
corvantix::state::FormaDeClick shapeOfClickBox (const ExportRenderStep& box)
{
    corvantix::state::FormaDeClick f;
    f.bpm = box.bpm;
    f.numerador = box.numerator;
    f.denominador = box.denominator;
    f.compases = box.bars;
    f.enBucle = false;
    // A ramp with only one end given is ignored and the box keeps its constant bpm.
    f.conRampa = box.rampFromBpm > 0 && box.rampToBpm > 0;
    f.rampaDesdeBpm = box.rampFromBpm;
    f.rampaHastaBpm = box.rampToBpm;
    return f;
}

ClickBoxAutomation scheduleClickBoxAutomation (const ExportRenderStep& box, double sampleRate)
{
    ClickBoxAutomation out;
    // Converts quarter notes per minute into the box's own beats: 120 with denominator 8 gives 120
    // * 8 * 0.25 = 240, with denominator 4 it stays 120. It is set before the early return, so a
    // box without cues still reports its tempo.
    out.bpm = box.bpm * box.denominator * 0.25;
    if (box.automation.empty() || ! (sampleRate > 0))
        return out;
    const auto shape = shapeOfClickBox (box);
    const bool ramp = corvantix::state::tieneRampa (shape);
    std::vector<corvantix::state::PosicionEnClick> positions;
    for (const auto& p : box.automation)
        positions.push_back ({ p.offsetBars, p.offsetBeats, p.offsetSubBeat });
    // Seconds per beat at out.bpm: 4 / 8 * 60 / 120 = 0.25 for the case above. A ramped transition
    // lasting 3 seconds is therefore stored as 12 beats.
    const double baseBeat = 4.0 / box.denominator * 60.0 / box.bpm;
    for (const auto& s : corvantix::state::programarCuesDeClick (shape, positions, sampleRate))
    {
        // positions was filled in the order of box.automation with nothing skipped, so indice fits
        // both lists.
        const auto& point = box.automation[(size_t) s.indice];
        corvantix::automation::Cue c;
        c.id = point.id.toStdString();
        c.time = (double) s.muestra / sampleRate;
        // Under a ramp a transition's beats are measured at the box's base beat.
        c.transitionBeats = ramp && point.transitionBeats > 0
                              ? corvantix::state::segundosDeUnaTransicion (shape, c.time, point.transitionBeats) / baseBeat
                              : point.transitionBeats;
        c.actions = point.actions;
        // Keys take the "target:control" form, the one aplicarEstadoAcotado looks up in the state.
        for (const auto& a : point.actions)
            out.allowed.insert (a.targetId + ":" + a.control);
        out.cues.push_back (std::move (c));
    }
    return out;
}

std::vector<corvantix::state::CueProgramado> scheduleClickBoxIndications (const ExportRenderStep& box, double sampleRate)
{
    std::vector<corvantix::state::PosicionEnClick> positions;
    for (const auto& i : box.indications)
        positions.push_back ({ i.offsetBars, i.offsetBeats, i.offsetSubBeat });
    return corvantix::state::programarCuesDeClick (shapeOfClickBox (box), positions, sampleRate);
}
} // namespace corvantix::mixexport
