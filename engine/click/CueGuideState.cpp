// The guide's playback state and tables as one value, so an offline render can set its own and
// put the performance's back afterwards.
#include "engine/click/CueAudioSource.h"

CueAudioSource::EstadoDeGuia CueAudioSource::tomarEstadoDeGuia() const
{
    EstadoDeGuia s;
    const juce::SpinLock::ScopedLockType sl (lock);
    s.linear = linearPlayback;
    s.looping = looping;
    s.repeating = repeating;
    s.queuedSection = queuedName;
    s.triggerTime = exitPoint;
    s.noNext = nothingFollows;
    s.marksPresent = boxMarksPresent;
    s.silence = boxMarksSilence;
    s.count = boxMarksCount;
    return s;
}

void CueAudioSource::aplicarEstadoDeGuia (const EstadoDeGuia& s)
{
    setQueuedIsLinear (s.linear);
    setBoxMarks (s.marksPresent, s.silence, s.count);
    setExitPoint (s.triggerTime);
    setPlaybackState (s.looping, s.repeating, s.queuedSection, s.noNext);
}

std::vector<CueAudioSource::SectionOverride> CueAudioSource::copiarTablaDeAnuncio() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return overrides;
}

void CueAudioSource::restaurarTablaDeAnuncio (std::vector<SectionOverride> table)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        overrides.swap (table);
    }
    // `table` now holds what was replaced: freed here, outside the lock
}

std::vector<CueAudioSource::IndicationEntry> CueAudioSource::copiarHorarioDeIndicaciones() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return activeSchedule;
}

void CueAudioSource::restaurarHorarioDeIndicaciones (std::vector<IndicationEntry> schedule)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    activeSchedule.swap (schedule);
    nextIndication = firstIndicationFrom (songTimeOf (position.load()));
}
