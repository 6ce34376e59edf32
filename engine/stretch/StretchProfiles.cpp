/*
 * Works out the numbers that steer the stretcher: output length, block and hop sizes, silence
 * criteria, and the formant settings of a track. Sizes are set at 44100 Hz and scaled to the
 * actual rate, so they span about the same time at any rate in range. perfilParaPista starts from
 * the default profile and adds formant settings where llevaFormantes allows it. The functions keep
 * no state, and unusable input gives neutral values, not errors.
 */
#include "engine/stretch/StretchProfiles.h"

#include "core/song/TrackClasses.h"

#include <algorithm>
#include <cmath>

namespace corvantix::audio
{
namespace
{
    long long roundHalfAway (double x) { return (long long) std::llround (x); }

    bool rateInRange (double sampleRate) { return sampleRate > 0 && sampleRate <= 10'000'000.0; }

    // At 48000 Hz the block is 5573 frames and the hop 1857.
    long long blockFor (double sampleRate) { return roundHalfAway (5120.0 * sampleRate / 44100.0); }
    long long hopFor (double sampleRate) { return roundHalfAway (1706.0 * sampleRate / 44100.0); }
}

int32_t muestrasDeSalidaPara (int32_t frames, double ratio)
{
    // Written as a negated comparison so that NaN is refused too.
    if (frames <= 0 || ! (ratio > 0) || ! std::isfinite (ratio))
        return 0;
    const double out = std::ceil ((double) frames / ratio);
    // A length beyond 32 bits gives 0, the same answer as for invalid input.
    return out > 2147483647.0 ? 0 : (int32_t) out;
}

CriterioDeSilencio sinSaltarSilencios() { return { 0.0f, 0, 0, 1 }; }

static CriterioDeSilencio criterioConHop (double sampleRate, long long hop)
{
    CriterioDeSilencio c;
    c.hopFrames = (int32_t) std::max (hop, 1LL);
    c.threshold = 0.0001f;
    c.marginFrames = (int32_t) roundHalfAway (0.5 * sampleRate);
    // At least two seconds, and enough for four hops once a margin is taken off each end. At 44100
    // Hz with a hop of 1706 that is the larger of 88200 and 50924, so 88200.
    c.minSilenceFrames = (int32_t) std::max (roundHalfAway (2.0 * sampleRate),
                                             4LL * c.hopFrames + 2LL * c.marginFrames);
    return c;
}

CriterioDeSilencio criterioDeSilencioPara (double sampleRate)
{
    if (! (sampleRate > 0))
        return sinSaltarSilencios();
    long long hop = 0;
    const long long block = rateInRange (sampleRate) ? blockFor (sampleRate) : 0;
    if (rateInRange (sampleRate) && block >= 1 && block <= 16384 && hopFor (sampleRate) >= 1)
        hop = hopFor (sampleRate);
    else
        hop = (long long) (0.03f * (float) sampleRate);
    return criterioConHop (sampleRate, hop);
}

CriterioDeSilencio criterioDeSilencioPara (double sampleRate, int32_t hopFrames)
{
    if (! (sampleRate > 0))
        return sinSaltarSilencios();
    return criterioConHop (sampleRate, hopFrames);
}

PerfilDeEstiramiento perfilPorOmisionPara (double sampleRate)
{
    PerfilDeEstiramiento p;
    if (! rateInRange (sampleRate))
        return p;
    const long long block = blockFor (sampleRate), hop = hopFor (sampleRate);
    if (block < 1 || block > 16384 || hop < 1)
        return p;
    p.blockFrames = (int32_t) block;
    p.intervalFrames = (int32_t) hop;
    return p;
}

bool perfilUsable (const PerfilDeEstiramiento& p)
{
    return p.blockFrames >= 1 && p.blockFrames <= 16384 && p.intervalFrames >= 1 && p.blockFrames >= p.intervalFrames
        && std::isfinite (p.formantFactor) && p.formantFactor > 0
        && p.formantBase >= 0 && p.formantBase < 0.5f
        && p.tonalityLimit >= 0 && p.tonalityLimit < 0.5f
        && p.gain > 0 && p.gain <= 4;
}

bool llevaFormantes (float semitones, bool isVocal) { return isVocal && semitones > 0.001f; }

float gananciaDeFormantes (float semitones)
{
    static constexpr float table[] = { 1.0f, 1.164126f, 1.307676f, 1.38516f, 1.42725f, 1.470618f, 1.527566f, 1.586719f };
    if (! (semitones > 0.001f))
        return 1.0f;
    // Has to come before the interpolation, which reads table[k + 1] and would run past the last
    // entry.
    if (semitones >= 7.0f)
        return table[7];
    const int k = (int) std::floor (semitones);
    const float t = semitones - (float) k;
    // Linear between whole semitones: 2.5 lies halfway between 1.307676 and 1.38516, giving about
    // 1.3464.
    return table[k] + (table[k + 1] - table[k]) * t;
}

PerfilDeEstiramiento perfilParaPista (double sampleRate, float semitones, bool isVocal)
{
    auto p = perfilPorOmisionPara (sampleRate);
    // Where the rate allows no profile, the empty one is returned as it is, even for a vocal track
    // shifted upwards.
    if (perfilUsable (p) && llevaFormantes (semitones, isVocal))
    {
        p.compensatePitch = true;
        p.formantFactor = 1.0f;
        p.tonalityLimit = 0.0f;
        p.gain = gananciaDeFormantes (semitones);
    }
    return p;
}

// The track classes belong to the song core.
bool isVocalTrack (const std::string& t) { return isVocalTrack (std::string_view (t)); }

int16_t aDieciseisBits (float sample)
{
    if (std::isnan (sample))
        return 0;
    if (sample < -1.0f)
        return -32768;
    const double x = std::nearbyint ((double) std::min (sample, 1.0f) * 2147483647.0);
    // The shift rounds down, so a tiny negative sample such as -0.00001 becomes -1, not 0.
    return (int16_t) ((long long) x >> 16);
}
} // namespace corvantix::audio
