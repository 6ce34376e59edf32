#pragma once

#include "engine/click/ClickSectionRunner.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class LoopRegionSource;
class TransportJumps;
class MidiCueScheduler;

/** Click sections and the jump click: the runner wired to the click, the music and the MIDI cues,
    and the tick's share of them. The jump click is a click section held back until the jump's
    count (or a forced count-in) sounds.

    Offers the click-section actions, the runner, the jump click and an export's click box.
    Needs the runner's links (its events and the song's end by a section are held back while an
    export borrows the runner), the loop region and song-time mapping for the jumps a section's
    exit makes, the MIDI cues, the active song and whether a jump's count sounds.

    Message thread; the runner itself advances on the audio thread from the click's block hook. */
class ClickSections
{
public:
    struct JumpClick { juce::String songId; ClickSectionStart start; };

    struct Needs
    {
        LoopRegionSource& loopRegion;
        const TransportJumps& jumps;
        const std::atomic<double>& songRate;
        /** Built after this part: asked for when used. */
        std::function<MidiCueScheduler&()> midiCues;
        std::function<juce::String()> activeSongId;
        /** Whether a jump's count sounds now. */
        std::function<bool()> jumpCountSounding;
        std::function<void (const juce::String&)> log;
    };

    ClickSections (ClickSectionRunner::Links runnerLinks, Needs needs);

    ClickSectionRunner& runner() noexcept { return *sections; }
    const ClickSectionRunner& runner() const noexcept { return *sections; }

    /** "START_CLICK_SECTION": an armed jump click is let go, the MIDI window follows the section. */
    void startClickSection (const ClickSectionStart& request);
    void cancelClickSection();

    void armarClicDelSalto (JumpClick record);
    void desarmarClicDelSalto (const char* reason);
    /** Starts the armed jump click when the jump's count sounds (true when it started). */
    bool arrancarClicDelSaltoSiLaCuentaSuena (const char* origin);
    void arrancarClicDelSalto (const JumpClick& record, const char* origin);
    /** A play from the top with a forced count-in takes the jump click armed for songId (the
        record is dropped either way). */
    std::optional<JumpClick> takeJumpClickFor (const juce::String& songId);
    bool isJumpClickArmed() const noexcept { return clicDelSaltoArmado; }

    /** An export's click box runs on the runner; the page, the set list's plan and an armed jump
        click know nothing of it. False when the runner refused it. */
    bool startExportBox (const ClickSectionStart& request);
    void stopExportBox();

    /** The tick's click-section step, before the count jumps' step. */
    void tick();

private:
    Needs needs;
    std::unique_ptr<ClickSectionRunner> sections;
    bool recuadroDelExport = false;
    JumpClick clicDelSalto;
    bool clicDelSaltoArmado = false;
};
