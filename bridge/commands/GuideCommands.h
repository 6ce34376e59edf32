#pragma once

#include "bridge/ActionTable.h"

#include <functional>

/** What the spoken guide's commands need: the voice language, the sections and their
    overrides, the queued section's linearity, and the recorded indications. */
struct GuideCommandsHost
{
    virtual ~GuideCommandsHost() = default;
    virtual void post (std::function<void()> task) = 0;
    virtual bool hasGuide() = 0;
    virtual void setCueLanguage (const juce::String& language) = 0;
    virtual void setSections (const juce::String& json) = 0;
    virtual void setSectionAnnouncementOverrides (const juce::String& json) = 0;
    virtual void setQueuedIsLinear (bool linear, bool boxMarksPresent, bool silenceBoxMarks, bool countBoxMarks) = 0;
    /** The library's storage root. */
    virtual juce::File storageRoot() = 0;
    /** Straight to the page on "fromNative" (this answer has no typed form). */
    virtual void sendToFrontend (const juce::var& message) = 0;
    virtual void loadIndicationToRam (const juce::String& indicationId, const juce::String& path, const juce::File& fallback) = 0;
    virtual void unloadIndicationFromRam (const juce::String& indicationId) = 0;
    virtual void clearIndications() = 0;
    virtual void setIndicationSchedule (const juce::var& schedule) = 0;
    virtual void setHorarioAlSaltar (const juce::var& message) = 0;
    virtual void writeToLog (const juce::String& line) = 0;
};

namespace corvantix::indications
{
    /** "indications"/<id>.wav in the storage root; an empty file when the id cannot be one
        file name (empty, ".", "..", a separator or a control character). */
    juce::File archivoDelWav (const juce::File& storageRoot, const juce::String& indicationId);
    /** The absolute path, symbolic links resolved, lies inside the storage root. */
    bool dentroDeLaRaiz (const juce::File& storageRoot, const juce::String& path);
}

/** SET_CUE_LANGUAGE, UPDATE_SECTIONS, SET_SECTION_ANNOUNCEMENT_OVERRIDES,
    SET_QUEUED_IS_LINEAR_SONGMAP, CHECK_INDICATION_AUDIO, LOAD_INDICATION_TO_RAM,
    UNLOAD_INDICATION_FROM_RAM, CLEAR_INDICATIONS, SET_INDICATION_SCHEDULE and
    SET_INDICATION_SCHEDULE_AL_SALTAR. (SET_SECTION_ANNOUNCE_FULLBAR is served with the song settings.) */
void registerGuideCommandHandlers (ActionTable& table, GuideCommandsHost& host);
