#pragma once

#include "engine/stretch/StretchProfiles.h"

#include <vector>

// Long silences of a track and where a render skips over them: the skipped span is written as
// zeros instead of being stretched, and the next segment resumes a margin before the sound.
namespace corvantix::audio
{
/** Fed with every input frame in order; records silent runs and, per block of 32768 frames,
    whether the block is digitally silent. */
class DetectorDeSilencio
{
public:
    static constexpr int32_t blockFrames = 32768;

    DetectorDeSilencio (float threshold, int32_t minSilenceFrames);

    void feed (const float* const* channels, int numChannels, int frames);
    /** Closes a run still open at the end of the input. */
    void finish();

    const std::vector<TramoDeMuestras>& silences() const { return closed; }
    const std::vector<bool>& digitallySilentBlocks() const { return blockSilent; }
    int64_t framesSeen() const { return counter; }

private:
    float threshold;
    int32_t minLength;
    int64_t counter = 0;
    int64_t openStart = -1;
    double blockSum = 0;
    int32_t inBlock = 0;
    std::vector<TramoDeMuestras> closed;
    std::vector<bool> blockSilent;
};

bool canalesIdenticos (const float* const* channels, int numChannels, int frames);

std::vector<TramoDeMuestras> silenciosLargos (const float* const* channels, int numChannels, int frames,
                                              float threshold, int32_t minSilenceFrames);

/** Where a render resumes after the silence [S, E) of an input of total frames; 0 when no
    resume point exists. */
int32_t finDelSalto (int32_t S, int32_t E, int32_t total, const CriterioDeSilencio&, double ratio,
                     const DetectorDeSilencio&);

/** The skips {from, to} of a detector that has seen the whole input. */
std::vector<TramoDeMuestras> saltosDelDetector (const DetectorDeSilencio&, int32_t frames,
                                                const CriterioDeSilencio&, double ratio);

/** Whether a criterion skips anything at this ratio on an input of frames. */
bool saltaSilencios (const CriterioDeSilencio&, int32_t frames, double ratio);

std::vector<TramoDeMuestras> planDeSaltos (const float* const* channels, int numChannels, int frames,
                                           const CriterioDeSilencio&, double ratio);
} // namespace corvantix::audio
