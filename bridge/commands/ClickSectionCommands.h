#pragma once

#include "bridge/ActionTable.h"
#include "engine/click/ClickSectionRunner.h"

#include <functional>

/** What the click-section commands need of the engine. */
struct ClickSectionCommandsHost
{
    virtual ~ClickSectionCommandsHost() = default;
    virtual void post (std::function<void()> task) = 0;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    /** Stores the grid options as pending and starts the section. */
    virtual void startClickSection (const ClickSectionStart& request) = 0;
    /** Keeps the whole request until the jump's count sounds. */
    virtual void armJumpClick (const ClickSectionStart& request) = 0;
    virtual void cancelClickSection() = 0;
    virtual void deactivateClickSectionLoop() = 0;
    virtual void reactivateClickSectionLoop() = 0;
    virtual void setClickSectionRepeat (const juce::String& entryId, bool repeat) = 0;
    virtual void setClickSectionLoop (const juce::String& entryId, bool loopFixed) = 0;
    virtual void setClickSectionNextSeekTarget (const juce::String& entryId, double target, const juce::String& warningIndicationId,
                                                const juce::String& warningSectionName, bool warningCount) = 0;
    virtual void setClickNextIsClick (const juce::String& entryId, bool value, double bpm, int numerator, int denominator, int bars,
                                      bool noAccent, double rampFromBpm, double rampToBpm) = 0;
};

/** START_CLICK_SECTION, CANCEL_CLICK_SECTION, CLICK_SECTION_DEACTIVATE_LOOP, CLICK_SECTION_REACTIVATE_LOOP,
    SET_CLICK_SECTION_REPEAT, SET_CLICK_SECTION_LOOP, SET_CLICK_SECTION_NEXT_SEEK_TARGET and SET_CLICK_NEXT_ES_CLICK. */
void registerClickSectionCommandHandlers (ActionTable& table, ClickSectionCommandsHost& host);
