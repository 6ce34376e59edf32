// Click sections and the jump click: the runner wired to the click, the music and the MIDI cues,
// and the tick's share of them.
#include "engine/clicksections/ClickSections.h"

#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/midi/MidiCueScheduler.h"

ClickSections::ClickSections (ClickSectionRunner::Links links, Needs n) : needs (std::move (n))
{
    // an export's click box: no event for the page, and the set list's plan never ends on it
    links.emit = [this, emit = std::move (links.emit)] (const juce::var& m)
    {
        if (! recuadroDelExport)
            emit (m);
    };
    links.endedTheSong = [this, ended = std::move (links.endedTheSong)] (const juce::String& id)
    {
        if (! recuadroDelExport)
            ended (id);
    };
    sections = std::make_unique<ClickSectionRunner> (std::move (links));
}

void ClickSections::startClickSection (const ClickSectionStart& request)
{
    desarmarClicDelSalto ("arranc\xc3\xb3 otra clic");
    if (! sections->start (request))
        return;
    needs.midiCues().startClickWindow (sections->position(), sections->iterationCounter(), sections->midiCues());
}

void ClickSections::cancelClickSection()
{
    sections->cancel();
}

bool ClickSections::startExportBox (const ClickSectionStart& request)
{
    recuadroDelExport = true;
    if (! sections->start (request))
        recuadroDelExport = false;
    return sections->isActive();
}

void ClickSections::stopExportBox()
{
    sections->cancel();
    recuadroDelExport = false;
}

void ClickSections::armarClicDelSalto (JumpClick record)
{
    record.songId = needs.activeSongId();
    needs.log ("[SALTO-CLIC] armada: la clic " + record.start.entryId.substring (0, 8) + " arranca con la cuenta del salto | "
               + juce::String (record.start.bpm, 1) + " BPM " + juce::String (record.start.numerator) + "/" + juce::String (record.start.denominator));
    clicDelSalto = std::move (record);
    clicDelSaltoArmado = true;
}

void ClickSections::desarmarClicDelSalto (const char* reason)
{
    if (! std::exchange (clicDelSaltoArmado, false))
        return;
    clicDelSalto = {};
    needs.log ("[SALTO-CLIC] descartada: " + juce::String::fromUTF8 (reason));
}

std::optional<ClickSections::JumpClick> ClickSections::takeJumpClickFor (const juce::String& songId)
{
    if (! clicDelSaltoArmado)
        return std::nullopt;
    std::optional<JumpClick> taken;
    if (clicDelSalto.songId == songId)
        taken = std::move (clicDelSalto);
    clicDelSalto = {};
    clicDelSaltoArmado = false;
    return taken;
}

void ClickSections::arrancarClicDelSalto (const JumpClick& record, const char* origin)
{
    needs.log ("[SALTO-CLIC] arranca con la cuenta del salto (" + juce::String (origin) + ")" + " | clic " + record.start.entryId.substring (0, 8));
    // The record carries its own grid options; the start takes them as it would from the message.
    startClickSection (record.start);
}

bool ClickSections::arrancarClicDelSaltoSiLaCuentaSuena (const char* origin)
{
    if (! clicDelSaltoArmado || ! needs.jumpCountSounding())
        return false;
    if (sections->isActive())
    {
        desarmarClicDelSalto ("ya suena una clic");
        return false;
    }
    auto record = std::exchange (clicDelSalto, {});
    clicDelSaltoArmado = false;
    if (record.songId != needs.activeSongId())
    {
        needs.log (juce::String::fromUTF8 ("[SALTO-CLIC] descartada: era de otra canci\xc3\xb3n"));
        return false;
    }
    arrancarClicDelSalto (record, origin);
    return true;
}

void ClickSections::tick()
{
    // A jump the section's exit asked of the music: the MIDI cues hear of it as of any other.
    if (needs.loopRegion.immediateSeekDone.exchange (false))
    {
        const double rate = needs.songRate.load();
        if (rate > 0)
            needs.midiCues().noteJump (needs.jumps.mapping().songTimeOf (needs.loopRegion.immediateSeekPosition.load(), rate));
    }
    sections->pollBeforeMidi();
    if (sections->isActive() && ! sections->midiCues().empty())
        needs.midiCues().clickWindowStep (sections->position(), sections->iterationCounter(), sections->midiCues());
    sections->automationTick();
    sections->pollAfterMidi();
}
