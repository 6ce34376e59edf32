#pragma once

#include "bridge/commands/ClickCommands.h"
#include "bridge/commands/ClickSectionCommands.h"
#include "bridge/commands/MidiCommands.h"
#include "bridge/commands/CountInCommands.h"
#include "bridge/commands/CountJumpCommands.h"
#include "bridge/commands/LoopCommands.h"
#include "engine/AudioEngine.h"

#include <atomic>
#include <cmath>
#include <memory>

/** Posts a task to the message thread; it does nothing once its owner is gone. */
class PostedTasks
{
public:
    ~PostedTasks() { alive->store (false); }
    void post (std::function<void()> task)
    {
        juce::MessageManager::callAsync ([alive = alive, task = std::move (task)] { if (alive->load()) task(); });
    }

private:
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

/** The count-in commands served by the engine. */
class EngineCountInHost : public CountInCommandsHost
{
public:
    explicit EngineCountInHost (AudioEngine& e) : engine (e) {}
    void post (std::function<void()> task) override { tasks.post (std::move (task)); }
    CountInAudioSource* countInSource() override { return &engine.getCountInSource(); }
    std::atomic<bool>* countSoundingFlag() override { return &engine.countSoundingFlag(); }
    bool hasGuide() override { return engine.hasCountVoices(); }
    juce::String guideKeyForSection (const juce::String& name) override { return engine.countVoiceKeyFor (name); }
    void setCountInEnabled (bool enabled) override { engine.setCountInEnabled (enabled); }
    void startCountInStandalone (const StandaloneCountRequest& r) override { engine.startCountInStandalone (r, true, false, 0.0); }
    void setCountSourceWindow (double a, double b, bool click, bool guide) override { engine.setCountSourceWindow (a, b, click, guide); }
    void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r) override { engine.startCountRegionVoiceOverlay (r, -1.0); }
    void setUnidadDeCuentaSeRepite (bool repite) override { engine.getCountInSource().unitRepeats = repite; }
    void armCountPrelude (const CountPreludeRequest& r) override;
    void scheduleOverlapTransition (const OverlapTransitionRequest& r) override;
    void startCountOverlay (const OverlapTransitionRequest&) override {}
    void cancelOverlapTransition() override {}

private:
    AudioEngine& engine;
    PostedTasks tasks;
};

/** The click, metronome and guide commands served by the engine. */
class EngineClickHost : public ClickCommandsHost
{
public:
    explicit EngineClickHost (AudioEngine& e) : engine (e) {}
    void post (std::function<void()> task) override { tasks.post (std::move (task)); }
    bool hasMetronome() override { return true; }
    bool hasGuide() override { return false; }   // the spoken guide is not part of this engine yet
    void setClickLevel (float linear) override { clickLevel = linear; }
    void updateGains (ClickGainRamps) override
    {
        engine.setClickVolumeDb (clickLevel > 0 ? 20.0f * std::log10 (clickLevel) : -60.0f);
        engine.updateGains();
    }
    void setClickSound (const juce::String& sound) override { engine.getMetronome().setClickSound (sound); }
    void setMetronomeLayerVolumes (float a, float q, float e, float s) override;
    void setMetronomeNoAccents (bool noAccents) override { engine.getMetronome().accentOff = noAccents; }
    void setClickSourceInternal (bool internal) override { engine.setClickSourceInternal (internal); }
    void setGuideSourceInternal (bool internal) override { engine.setGuideSourceInternal (internal); }
    void setGuideState (bool, bool, const juce::String&, bool) override {}
    bool setTimeSignature (int numerator, int denominator) override { return engine.setTimeSignature (numerator, denominator); }
    void setTimeSignatureMap (const juce::var& map) override { engine.setTimeSignatureMap (map); }
    void sendDebugMessage (const juce::String& text) override { engine.sendDebugMessage (text); }
    void setClickAccentSuppressRanges (const juce::String& json) override { engine.getClickMuteWindows().setClickAccentSuppressRanges (json); }
    void setGuideHandoffTrigger (double) override {}
    void setCueBeatmap (const std::vector<double>&, const std::vector<int>&) override {}
    void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) override;

private:
    AudioEngine& engine;
    PostedTasks tasks;
    float clickLevel = 1.0f;
};

/** Loops and boundary jumps, armed on the exact sample. */
class EngineLoopHost : public LoopCommandsHost
{
public:
    explicit EngineLoopHost (AudioEngine& e) : engine (e) {}
    void setLoopRegion (double start, double end, bool active) override { engine.getTransportJumps().setLoopRegion (start, end, active); }
    void setBoundarySeekSampleAccurate (double t, double d, bool active) override { engine.getTransportJumps().setBoundarySeekSampleAccurate (t, d, active); }
    void setBoundarySeekChain (const std::vector<SaltoDeLaCadenaFuente>& c) override { engine.getTransportJumps().setBoundarySeekChainSampleAccurate (c); }
    void loopSeek (double target) override { engine.loopSeek (target); }

private:
    AudioEngine& engine;
};

/** Click sections and the jump click, served by the engine. */
class EngineClickSectionHost : public ClickSectionCommandsHost
{
public:
    explicit EngineClickSectionHost (AudioEngine& e) : engine (e) {}
    void post (std::function<void()> task) override { tasks.post (std::move (task)); }
    void sendDebugMessage (const juce::String& text) override { engine.sendDebugMessage (text); }
    void startClickSection (const ClickSectionStart& r) override { engine.startClickSection (r); }
    void armJumpClick (const ClickSectionStart& r) override { engine.armarClicDelSalto ({ {}, r }); }
    void cancelClickSection() override { engine.cancelClickSection(); }
    void deactivateClickSectionLoop() override { engine.getClickSections().deactivateLoop(); }
    void reactivateClickSectionLoop() override { engine.getClickSections().reactivateLoop(); }
    void setClickSectionRepeat (const juce::String& id, bool repeat) override { engine.getClickSections().setRepeat (id, repeat); }
    void setClickSectionLoop (const juce::String& id, bool loopFixed) override { engine.getClickSections().setLoopFixed (id, loopFixed); }
    void setClickSectionNextSeekTarget (const juce::String& id, double target, const juce::String& indication, const juce::String& section,
                                        bool count) override
    {
        engine.getClickSections().setNextSeekTarget (id, target, indication, section, count);
    }
    void setClickNextIsClick (const juce::String& id, bool value, double bpm, int n, int d, int bars, bool noAccent, double from, double to) override
    {
        engine.getClickSections().setNextIsClick (id, value, bpm, n, d, bars, noAccent, from, to);
    }

private:
    AudioEngine& engine;
    PostedTasks tasks;
};

/** The MIDI cues, buses and immediate messages, served by the engine. */
class EngineMidiHost : public MidiCommandsHost
{
public:
    EngineMidiHost (AudioEngine& e, std::function<void (const juce::var&)> send) : engine (e), sendToFrontend (std::move (send)) {}
    void setMidiCues (const juce::var& cues) override { engine.getMidiCues().setMidiCues (cues); }
    void setMidiCuesQueRigen (const juce::var& m) override { engine.getMidiCues().setMidiCuesQueRigen (m); }
    void setMidiMasterEnabled (bool enabled) override { engine.getMidiCues().setMidiMasterEnabled (enabled); }
    void setMidiBuses (const juce::var& buses) override { engine.getMidiCues().setMidiBuses (buses); }
    void sendImmediateMidiMessage (int channel, const juce::String& type, int value, int subValue) override
    {
        engine.getMidiCues().sendImmediateMidiMessage (channel, type, value, subValue);
    }
    void sendImmediateMidiCue (const juce::String& bus, const juce::String& type, int value, int velocity) override
    {
        engine.getMidiCues().sendImmediateMidiCue (bus, type, value, velocity);
    }
    void sendEvent (const juce::var& message) override { if (sendToFrontend) sendToFrontend (message); }

private:
    AudioEngine& engine;
    std::function<void (const juce::var&)> sendToFrontend;
};

/** Count jumps and the count-end jump, served by the engine. */
class EngineCountJumpHost : public CountJumpCommandsHost
{
public:
    explicit EngineCountJumpHost (AudioEngine& e) : engine (e) {}
    void post (std::function<void()> task) override { tasks.post (std::move (task)); }
    void setCountJumpTempo (double bpm, int n, int d, double truncate, const juce::String& key, bool own, int bars) override
    {
        engine.setCountJumpTempo ({ bpm, n, d, truncate, own, key, bars });
    }
    void primeCountJump (double bpm, int n, int d, double truncate, const juce::String& key, int bars) override
    {
        engine.primeCountJump (bpm, n, d, truncate, key, bars);
    }
    void setBoundaryCountJump (bool active) override { engine.setBoundaryCountJump (active); }
    void updateCountJumpSeekTarget (double seconds) override { engine.updateCountJumpSeekTarget (seconds); }
    void armCountEndJump (double target, bool synthetic) override { engine.armCountEndJump (target, synthetic); }
    void cortarCuentaDelSaltoPorClic (double seconds) override { engine.cortarCuentaDelSaltoPorClic (seconds); }

private:
    AudioEngine& engine;
    PostedTasks tasks;
};
