#pragma once

#include "bridge/ActionTable.h"

#include <functional>
#include <vector>

/** The four gain ramps (seconds) that the click and guide level changes hand to the gain pass. */
struct ClickGainRamps { float a = 0.05f, b = 0.006f, c = 0.02f, d = 0.006f; };

/** What the click, metronome and guide commands need of the engine. (The click's and guide's
    mute, solo and the guide volume are served with the mixer commands.) */
struct ClickCommandsHost
{
    virtual ~ClickCommandsHost() = default;
    virtual void post (std::function<void()> task) = 0;
    virtual bool hasMetronome() = 0;
    virtual bool hasGuide() = 0;
    virtual void setClickLevel (float linear) = 0;
    virtual void updateGains (ClickGainRamps ramps) = 0;
    virtual void setClickSound (const juce::String& sound) = 0;
    virtual void setMetronomeLayerVolumes (float accentDb, float quarterDb, float eighthDb, float sixteenthDb) = 0;
    virtual void setMetronomeNoAccents (bool noAccents) = 0;
    virtual void setClickSourceInternal (bool internal) = 0;
    virtual void setGuideSourceInternal (bool internal) = 0;
    virtual void setGuideState (bool looping, bool repeating, const juce::String& queuedSection, bool sinProxima) = 0;
    /** True when the metre changed. */
    virtual bool setTimeSignature (int numerator, int denominator) = 0;
    virtual void setTimeSignatureMap (const juce::var& map) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual void setClickAccentSuppressRanges (const juce::String& json) = 0;
    virtual void setGuideHandoffTrigger (double triggerTime) = 0;
    virtual void setCueBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) = 0;
    virtual void updateLiveBeatmap (const std::vector<double>& times, const std::vector<int>& beatNums) = 0;
};

namespace corvantix::bridge
{
    /** Decibels to a linear gain: at or below -60 dB, or not a number, gives 0. */
    float gainFromDb (float db) noexcept;
}

/** UPDATE_METRONOME, SET_CLICK_SOURCE, SET_GUIDE_SOURCE, UPDATE_GUIDE_STATE, SET_TIME_SIGNATURE,
    SET_TIME_SIGNATURE_MAP, SET_CLICK_ACCENT_SUPPRESS_RANGES, SET_GUIDE_HANDOFF_TRIGGER,
    SET_CUE_BEATMAP and UPDATE_LIVE_BEATMAP. */
void registerClickCommandHandlers (ActionTable& table, ClickCommandsHost& host);
