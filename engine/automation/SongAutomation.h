#pragma once

#include "core/song/Automation.h"
#include "engine/automation/AutomationRouter.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/click/ClickSectionAutomation.h"
#include "engine/click/ClickSectionRunner.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/SmoothedGainAudioSource.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

/** The song's automation on the engine: the inputs the front end sends ("SET_AUTOMATION_CUES",
    the switch, the keys the person holds), resolved at every tick and written through the
    automation router into the settings the mixer controls write; a running click section's own
    cues; the click's mute window; the restore levels the click's gate reads; and the stem gain
    schedule that cuts tracks on their samples. Needs the mixer and its tracks, the router, the
    bus levels, the click and guide stages, the click sections, the transport and the song's
    tempo. Message thread, but for restoreGains (audio thread). */
class SongAutomation
{
public:
    using ControlValue = AutomationRouter::ControlValue;

    struct Needs
    {
        corvantix::loading::MezcladorDePistas& mixer;
        corvantix::loading::MezcladorDePistas::TrackMap& tracks;
        MultiBusRouter& router;
        BusLevels& buses;
        MusicTransport& transport;
        MetronomeAudioSource& metronome;
        SmoothedGainAudioSource& clickStripGain;
        // The guide is built after this part, so its strip level is asked for when used.
        std::function<SmoothedGainAudioSource&()> guideStripGain;
        // Built after this part too.
        std::function<ClickMuteWindows&()> clickMuteWindows;
        /** Whether a click section is active (the click sections are built after this part). */
        std::function<bool()> clickSectionActive;
        const std::atomic<double>& songSampleRate;
        /** The song's tempo pair, the stretch stages' delay and the last reported song time. */
        const double& currentBpm;
        const double& originalBpm;
        const double& stretchDelaySec;
        const double& songPosition;
        /** The engine's current song-map entry, moved by a jump to another appearance. */
        int& currentSongMapIndex;
        /** The engine's gain recalculation with the given ramps. */
        std::function<void (corvantix::loading::GainRamps)> updateGains;
        std::function<bool()> exportBusy;
        /** Whether anyone listens for the resolved state (its JSON is built only then). */
        std::function<bool()> stateWanted;
        std::function<void (const juce::String&)> log;
    };

    explicit SongAutomation (Needs needs);

    /** "SET_AUTOMATION_CUES": every input replaced at once. */
    void setCoreAutomationInputs (const nlohmann::json& inputs);
    void setUseCoreAutomation (bool on);
    void setAutomationTouchedKeys (const juce::var& keys);
    bool isCoreAutomationOn() const noexcept { return useCoreAutomation; }
    /** A new song is being installed: its automation has not arrived yet. */
    void markInputsStale() noexcept { automationInputsStale = true; }

    /** Writes what a resolved song state changes, only while the song plays outside click sections. */
    void aplicarAutomatizacionResuelta (const corvantix::automation::StateMap& resolved);
    /** The boolean states a resolved state asserts, keyed by the engine's ids. */
    std::map<std::string, bool> mapaDeAsertadosNativos (const corvantix::automation::StateMap& resolved) const;
    /** The tick: resolves the song automation at T and applies it; the compact JSON of the state,
        or empty when the song automation did not run. */
    juce::String automatizacionDelTick (double songSeconds);

    /** The song-map index that becomes current when a boundary jump lands within 50 ms of landingSec. */
    void armSongMapIndexForJump (int index, double landingSec);
    void aplicarSaltoAOtraAparicion (double landingSec);
    int getAutomationSongMapIndex() const noexcept { return automationSongMap.index; }

    void refrescarGainesDeRestauracionConAsertados (const std::map<std::string, bool>& asserted);
    /** After every gain recalculation: the seeds follow the levels and flags it used. */
    void refrescarSemillasTrasRecalcular();
    std::pair<float, float> getRestoreSeeds() const noexcept { return { restoreSeedClick.load(), restoreSeedGuide.load() }; }

    /** What a running click section's automation asks of the engine; handed to the click sections. */
    ClickSectionAutomation& getClickAutomation() noexcept { return clickAutomation; }
    /** The mute and solo states the running section's automation asserts, by engine id and control. */
    const std::map<std::string, bool>& getClickAssertions() const noexcept { return clickAutomation.getAssertions(); }

    /** The mix export's way into the same targets, with its own id map. */
    AutomationRouter routerFor (const std::map<std::string, std::string>& idMap) noexcept
    { return { needs.mixer, needs.tracks, needs.router, needs.buses, idMap }; }

    //==== the stem gain schedule (StemGainSchedule.cpp): automation cuts on their samples ====
    /** The tick, after the resolved automation: publishes each track's cuts of the next half second. */
    void recalcularCronogramaDeStems (double songSeconds);
    void limpiarCronogramaDeStems();

private:
    /** The write loop shared by the song's and the click sections' automation: what changed since
        lastApplied, under the gains lock, one recalculation after; returns the keys written. */
    std::vector<std::string> escribirEstadoResuelto (const corvantix::automation::StateMap& resolved,
                                                     std::map<std::string, ControlValue>& lastApplied);
    /** A click section's box windows go when what they were computed from changed under it. */
    bool desarmarVentanasDelRecuadro();
    /** The song-time window in which automation keeps the click silent, for the click's gate. */
    void publicarVentanaDeMuteDelClic (double songSeconds);
    bool clickSectionActive() const { return needs.clickSectionActive(); }

    /** The engine side of a running click section's own automation cues. */
    class ClickAutomation : public ClickSectionAutomation
    {
    public:
        explicit ClickAutomation (SongAutomation& o) : owner (o) {}
        bool coreAutomationOn() const override { return owner.useCoreAutomation; }
        bool clickSoloed() const override;
        std::vector<corvantix::automation::Override> overrides() const override { return owner.automationOverrides; }
        void sectionStarted (const Start& start) override;
        void sectionTick (double secondsInIteration, juce::int64 iterationCounter) override;
        void sectionEnded() override;
        bool restoreGains() noexcept override;
        const std::map<std::string, bool>& getAssertions() const noexcept { return assertions; }

    private:
        corvantix::automation::StateMap resolverEn (double boxSeconds) const;
        void actualizarAsertados (const corvantix::automation::StateMap& resolved);
        SongAutomation& owner;
        std::vector<corvantix::automation::Cue> cues;
        corvantix::automation::StateMap base;
        std::map<std::string, ControlValue> lastApplied;
        std::map<std::string, bool> assertions;
        double sampleRate = 0, bpm = 0;
        int denominator = 4;
        juce::int64 pass = -1, lastSample = 0;
    };

    Needs needs;
    bool useCoreAutomation = false, automationInputsStale = false;
    std::vector<corvantix::automation::Cue> automationCues;
    corvantix::automation::StateMap automationBaseState, automationClickBaseState;
    std::vector<corvantix::automation::Override> automationOverrides;
    corvantix::automation::SongMapContext automationSongMap;
    struct { double destinoSec = -1.0; int index = -1; } automationJumpTarget;
    std::string clickCuesFingerprint;
    std::map<std::string, std::string> trackIdMap;
    std::vector<std::string> automationTouchedKeys;
    std::map<std::string, ControlValue> lastAppliedAutomation;
    ClickAutomation clickAutomation { *this };

    /** The click's and the guide's levels the end of an automation mute window gives back at
        once (-1 none): written here, read by the audio thread at the window's end. */
    std::atomic<float> restoreSeedClick { -1.0f }, restoreSeedGuide { -1.0f };
    /** What the song's automation asserts, as the tick last resolved it (no click section running). */
    std::map<std::string, bool> songAssertions;

    bool cutScheduleArmed = false;
    juce::String lastCutScheduleLog;
    std::map<juce::String, int> cutFiredSeen;
};
