/*
 * Mixes one time span of a preloaded session's tracks into a stereo float buffer.
 * buildCountOverlayBuffer turns seconds into frames of the stored audio, then adds the tracks of
 * the requested part, reading either their float or their 16-bit samples. For 16-bit tracks with a
 * block map, residentFrom limits the copy to frames already decoded, and the rest keeps the
 * silence the buffer was cleared to. Nothing is kept between calls.
 */
#include "engine/loading/CountOverlayBuffer.h"

#include <cmath>

namespace corvantix::loading
{
namespace
{
bool belongsTo (const PreloadedTrack& t, CountOverlayPart part)
{
    switch (part)
    {
        case CountOverlayPart::Click: return t.instrumentType == "CLICK";
        case CountOverlayPart::Cues:  return t.instrumentType == "CUES";
        case CountOverlayPart::Music: break;
    }
    // Music is defined by exclusion, so a track with an empty or unfamiliar type is mixed there.
    return t.instrumentType != "CLICK" && t.instrumentType != "CUES";
}

/** Frames from s on that lie in consecutive decoded regions, at most cap. */
juce::int64 residentFrom (const FilledRegionBitmap& f, juce::int64 s, juce::int64 cap)
{
    if (cap <= 0 || f.blockFrames <= 0)
        return 0;
    juce::int64 covered = 0;
    // With blocks of 1000 frames and s = 2500, marked blocks 2 and 3 give 500, then 1500. An
    // unmarked block 4 ends the run, even if block 5 is marked.
    for (auto r = s / f.blockFrames; covered < cap && r < f.numBlocks && f.isMarked (r); ++r)
        covered = (r + 1) * f.blockFrames - s;
    return juce::jmin (covered, cap);
}
} // namespace

double preloadStretchRatio (const PreloadedSession& s) noexcept
{
    // Both tempos must be positive, so the ratio can be used as a divisor; 120 over 100 gives 1.2.
    if (s.wasPreStretched && s.stretchBpm > 0 && s.bpm > 0 && std::abs (s.stretchBpm - s.bpm) > 0.001)
        return s.stretchBpm / s.bpm;
    return 1.0;
}

std::unique_ptr<juce::AudioBuffer<float>> buildCountOverlayBuffer (const PreloadedSession& session, double startSec, double endSec,
                                                                   CountOverlayPart part,
                                                                   const std::function<void (const juce::String&)>& logLine)
{
    if (endSec <= 0 || session.tracks.empty())
        return nullptr;
    const double r = preloadStretchRatio (session);
    const double sr = session.sampleRate;
    // Stretched audio holds fewer frames when the ratio exceeds 1: second 10 at 48000 Hz and ratio
    // 1.2 is frame 400000.
    const auto s = (juce::int64) (juce::jmax (startSec, 0.0) * sr / r);
    const auto e = (juce::int64) (endSec * sr / r);
    const auto len = e - s;
    if (len <= 0 || len >= (juce::int64) (sr * 120.0))
        return nullptr;

    auto out = std::make_unique<juce::AudioBuffer<float>> (2, (int) len);
    out->clear();
    float* left = out->getWritePointer (0);
    float* right = out->getWritePointer (1);
    bool eligible = false;
    int notResident = 0;
    for (const auto& t : session.tracks)
    {
        if (! belongsTo (t, part))
            continue;
        // An overlay volume of -900 or less counts as unset and falls back to the track's own
        // volume.
        const float dB = t.overlayVolumeDb > -900.0f ? t.overlayVolumeDb : t.volumeDb;
        if (dB <= -60.0f)
            continue;
        const float gain = std::pow (10.0f, dB * 0.05f);
        // Set before the sample checks: an audible track without samples yields a silent buffer,
        // while a part with only tracks at -60 dB or less yields null.
        eligible = true;
        if (t.floatAudio != nullptr)
        {
            const auto& b = *t.floatAudio;
            const juce::int64 length = b.getNumSamples();
            if (b.getNumChannels() == 0 || length <= 0 || s >= length)
                continue;
            const auto n = juce::jmin (length - s, len);
            const float* in0 = b.getReadPointer (0, (int) s);
            const float* in1 = b.getReadPointer (b.getNumChannels() > 1 ? 1 : 0, (int) s);
            for (juce::int64 k = 0; k < n; ++k)
            {
                left[k] += in0[k] * gain;
                right[k] += in1[k] * gain;
            }
            continue;
        }
        if (t.int16Audio == nullptr || t.int16Audio->empty())
            continue;
        const auto& ch = *t.int16Audio;
        // A head-only track stores just part of the song, so its length comes from totalFrames,
        // not from the stored channel.
        const juce::int64 length = t.headOnlyLayout && t.totalFrames >= 1 ? juce::jmin (t.totalFrames, (juce::int64) 2147483647)
                                                                          : ch.front().largo;
        if (length <= 0 || s >= length)
            continue;
        auto n = juce::jmin (length - s, len);
        bool counted = false;
        if (t.filledRegions.numBlocks > 0)
        {
            const auto covered = residentFrom (t.filledRegions, s, juce::jmin (n, t.filledRegions.totalFrames - s));
            if (covered < n) { ++notResident; counted = true; }
            n = covered;
        }
        if (s < t.headOffsetFrame)
        {
            // A track already counted for a gap in its blocks is not counted twice.
            if (! counted) ++notResident;
            continue;
        }
        // Storage begins at headOffsetFrame: frame 50000 with an offset of 48000 is index 2000.
        const auto at = s - t.headOffsetFrame;
        const auto m = juce::jmin (n, ch.front().largo - at);
        const auto* in0 = ch[0].datos.get() + at;
        const auto* in1 = ch[ch.size() > 1 ? 1 : 0].datos.get() + at;
        for (juce::int64 k = 0; k < m; ++k)
        {
            left[k] += (float) in0[k] / 32768.0f * gain;
            right[k] += (float) in1[k] / 32768.0f * gain;
        }
    }
    if (notResident > 0 && logLine)
        logLine ("[COUNT-OVERLAY] " + juce::String (notResident) + " pista(s) con la region de la cuenta NO residente -> el tramo faltante entra"
                 + juce::String::fromUTF8 (" como silencio (geometr\xc3\xad" "a rota: revisar computeHeadBounds/sesi\xc3\xb3n preservada)"));
    return eligible ? std::move (out) : nullptr;
}
}
