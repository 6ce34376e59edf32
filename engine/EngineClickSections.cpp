// Click sections and the jump click: the runner wired to the click, the music and the MIDI cues,
// and the tick's share of them.
#include "engine/AudioEngine.h"

void AudioEngine::buildClickSections()
{
    ClickSectionRunner::Links links;
    links.click = &metronome;
    links.loopRegion = loopRegion.get();
    links.musicFader = musicFader.get();
    links.routerClock = &router.samplesRendered;
    links.musicRate = &sessionSampleRate;
    links.transportPlaying = [this] { return masterTransport.isPlaying(); };
    links.musicSampleOf = [this] (double t)
    {
        const double s = sessionSampleRate.load();
        return s > 0 ? transportJumps->mapping().toSourceSample (t, s) : (juce::int64) -1;
    };
    links.musicLength = [this] { return loopRegion->getTotalLength(); };
    links.seekTransport = [this] (double t) { transport->setPosition (t, false); };
    links.setAudible = [this] (bool audible) { transport->followersAudibleFlag() = audible || masterTransport.isPlaying(); };
    links.emit = [this] (const juce::var& m)
    {
        if (recuadroDelExport)
            return;
        noteClickSectionEvent (m);
        emit (m);
    };
    links.log = [this] (const juce::String& t) { sendDebugMessage (t); };
    links.diag = [this] (const corvantix::diag::EventoDeDiag& e) { diagSegunElHilo (e); };
    // a boundary mute still armed belongs to the section that just ended
    links.audioCompleted = [this] { boundaryMuteArmed.store (false); };
    links.restoreCounter = &clickMuteWindows.restoreSeeds;
    links.boxRestoreCounter = &clickMuteWindows.boxRestoreSeeds;
    links.clearBoxAutomation = [this] (bool ran) { clickMuteWindows.limpiarEstadoDeAutomatizacionDeClick (ran); };
    // the set list's plan may end the song on this click section
    links.endedTheSong = [this] (const juce::String& id)
    {
        if (! recuadroDelExport && nextPlan.armed && ! nextPlan.fired && nextPlan.finPorClic.isNotEmpty() && nextPlan.finPorClic == id)
            clickEndReached = true;
    };
    clickSections = std::make_unique<ClickSectionRunner> (std::move (links));
    clickSections->setAutomation (&automation.getClickAutomation());
    // Installed before any audio runs; the click calls it at the end of every block.
    metronome.blockHook = [this] (int n) { clickSections->advance (n); };
}

void AudioEngine::startClickSection (const ClickSectionStart& request)
{
    desarmarClicDelSalto ("arranc\xc3\xb3 otra clic");
    if (! clickSections->start (request))
        return;
    midiDevices->getCues().startClickWindow (clickSections->position(), clickSections->iterationCounter(), clickSections->midiCues());
}

void AudioEngine::cancelClickSection()
{
    clickSections->cancel();
}

void AudioEngine::armarClicDelSalto (ClicDelSalto record)
{
    record.songId = activeSongId;
    sendDebugMessage ("[SALTO-CLIC] armada: la clic " + record.start.entryId.substring (0, 8) + " arranca con la cuenta del salto | "
                      + juce::String (record.start.bpm, 1) + " BPM " + juce::String (record.start.numerator) + "/" + juce::String (record.start.denominator));
    clicDelSalto = std::move (record);
    clicDelSaltoArmado = true;
}

void AudioEngine::desarmarClicDelSalto (const char* reason)
{
    if (! std::exchange (clicDelSaltoArmado, false))
        return;
    clicDelSalto = {};
    sendDebugMessage ("[SALTO-CLIC] descartada: " + juce::String::fromUTF8 (reason));
}

void AudioEngine::arrancarClicDelSalto (const ClicDelSalto& record, const char* origin)
{
    sendDebugMessage ("[SALTO-CLIC] arranca con la cuenta del salto (" + juce::String (origin) + ")" + " | clic " + record.start.entryId.substring (0, 8));
    // The record carries its own grid options; the start takes them as it would from the message.
    startClickSection (record.start);
}

bool AudioEngine::arrancarClicDelSaltoSiLaCuentaSuena (const char* origin)
{
    if (! clicDelSaltoArmado || ! countJumpSounding.load())
        return false;
    if (clickSections->isActive())
    {
        desarmarClicDelSalto ("ya suena una clic");
        return false;
    }
    auto record = std::exchange (clicDelSalto, {});
    clicDelSaltoArmado = false;
    if (record.songId != activeSongId)
    {
        sendDebugMessage (juce::String::fromUTF8 ("[SALTO-CLIC] descartada: era de otra canci\xc3\xb3n"));
        return false;
    }
    arrancarClicDelSalto (record, origin);
    return true;
}

void AudioEngine::clickSectionTick()
{
    // A jump the section's exit asked of the music: the MIDI cues hear of it as of any other.
    if (loopRegion->immediateSeekDone.exchange (false))
    {
        const double rate = sessionSampleRate.load();
        if (rate > 0)
            midiDevices->getCues().noteJump (transportJumps->mapping().songTimeOf (loopRegion->immediateSeekPosition.load(), rate));
    }
    clickSections->pollBeforeMidi();
    if (clickSections->isActive() && ! clickSections->midiCues().empty())
        midiDevices->getCues().clickWindowStep (clickSections->position(), clickSections->iterationCounter(), clickSections->midiCues());
    clickSections->automationTick();
    clickSections->pollAfterMidi();
    countJumpTick();
    arrancarClicDelSaltoSiLaCuentaSuena ("temporizador");
}
