/*
 * Describes one mix export as plain values, with no logic beyond the format test in Job. A Job
 * gathers the source range, the steps, the count-ins and the automation. Optional parts carry a
 * present or enabled flag that starts false, so a default Job has none of them switched on. The
 * click box schedulers read the steps, and ExportAutomationApplier keeps its own ExportAutomation.
 */
#pragma once

#include "core/song/Automation.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// What one mix export renders, as the page describes it: a linear range of the song or a plan of
// steps, with the count-ins and the automation they carry.
namespace corvantix::mixexport
{
// The offsets count from the start of the box, and scheduleClickBoxIndications turns them into
// samples. Its results refer to entries by their place in the list, so the list must not be
// reordered between scheduling and use.
struct IndicacionDeRecuadro { juce::String indicationId, markerId; int offsetBars = 0, offsetBeats = 0; double offsetSubBeat = 0; };
// One point becomes one cue: the offsets give its time, and its actions name the only keys the box
// may change.
struct AutomatizacionDeRecuadro
{
    juce::String id;
    double transitionBeats = 0;
    int offsetBars = 0, offsetBeats = 0;
    double offsetSubBeat = 0;
    std::vector<corvantix::automation::Action> actions;
};
struct GuiaDelPaso
{
    bool present = false;
    juce::String cola;
    bool lineal = false, repitiendo = false;
    double disparoSec = 0;
    bool sinProxima = false, marcasPresentes = false, callar = false, contar = false;
};
struct AvisoDelPaso { bool present = false; juce::String indicationId, sectionName; bool contar = false; };
struct FrenteDeCuentaDelPaso
{
    bool present = false;
    double bpm = 0;
    int numerator = 0, denominator = 0;
    juce::String sectionKey;
    bool renderClicks = true, renderVoice = true;
    double truncateSec = 0;
    int countInBars = 2;
};

// One struct serves both kinds, so the fields a kind does not use keep their defaults. For a click
// box with automation, bpm and denominator must be set above 0, because scheduleClickBoxAutomation
// divides by both.
struct ExportRenderStep
{
    int kind = 0; // 0 audio segment, 1 click box
    double bpm = 0;
    int numerator = 0, denominator = 0, bars = 0;
    bool noAccent = false;
    // Both ends must be above 0 for a ramp: 90 to 120 ramps, while 90 to 0 plays at the constant
    // bpm.
    double rampFromBpm = 0, rampToBpm = 0;
    std::vector<IndicacionDeRecuadro> indications;
    std::vector<AutomatizacionDeRecuadro> automation;
    double sourceStart = 0, sourceEnd = 0, durationSec = 0;
    juce::String sectionName;
    // A negative value, passed on to applyAt, means the position belongs to no entry of the song
    // map.
    int entryIndex = -1;
    GuiaDelPaso guia;
    AvisoDelPaso aviso;
    bool hasGuide = false;
    juce::String tablaDeAnuncio, tablaSinAcento, horarioDeIndicaciones;
    FrenteDeCuentaDelPaso frenteDeCuenta;
};

struct ExportCountInPrelude
{
    bool enabled = false;
    double bpm = 0;
    int numerator = 0, denominator = 0;
    juce::String sectionKey;
    bool renderClicks = true, renderVoice = true;
    double truncateSec = 0;
    juce::StringArray preludeIndicationIds, preludeMarkerIds;
    double preludeGapSeconds = 0.2, adelantoSec = 0;
    bool countTempoPropio = false;
    int countInBars = 2;
};
struct ExportCountInRegionVoice
{
    bool enabled = false;
    double bpm = 0;
    int numerator = 0, denominator = 0;
    double regionStartSec = 0, regionEndSec = 0, voiceDelaySec = 0, voiceSpanSec = 0;
    juce::String sectionKey;
    int countInBars = 2;
};
// Clicks and voice can be switched off separately here, as in the prelude;
// ExportCountInRegionVoice has no such flags.
struct ExportCuentaSobreLaRegion
{
    bool enabled = false;
    double bpm = 0;
    int numerator = 0, denominator = 0;
    juce::String sectionKey;
    bool renderClicks = true, renderVoice = true;
    double regionStartSec = 0, duracionSec = 0;
    int countInBars = 2;
};
// enabled alone is not enough for applyAt, which also needs at least one cue. baseState and
// overrides are resolved together with the cues, whose beats are counted at bpm.
struct ExportAutomation
{
    bool enabled = false;
    double bpm = 120.0;
    std::vector<corvantix::automation::Cue> cues;
    corvantix::automation::StateMap baseState;
    std::vector<corvantix::automation::Override> overrides;
    corvantix::automation::SongMapContext songMap;
    std::map<juce::String, juce::String> trackIdMap;
};

struct Job
{
    juce::String songId, destinationPath, format;
    /** The person's Music folder, one of the bases an export may land below. */
    juce::String musicFolderPath;
    double sourceStart = 0, sourceEnd = 0;
    std::vector<ExportRenderStep> steps;
    ExportCountInPrelude prelude;
    ExportCountInRegionVoice regionVoice;
    ExportCuentaSobreLaRegion regionCount;
    ExportAutomation automation;
    // Case does not matter, but the name must match whole: "MP3" passes and ".mp3" does not.
    bool isMp3() const { return format.equalsIgnoreCase ("mp3"); }
};
} // namespace corvantix::mixexport
