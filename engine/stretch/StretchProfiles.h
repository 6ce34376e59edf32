#pragma once

#include <cstdint>
#include <string>

// How a track is stretched offline and in practice mode: the stretcher's set-up per track and
// what counts as a silence long enough to skip. Plain values, no framework types.
namespace corvantix::audio
{
/** The stretcher's set-up for one track. blockFrames below 1 stands for no profile. */
struct PerfilDeEstiramiento
{
    int32_t blockFrames = 0;
    int32_t intervalFrames = 0;
    bool splitComputation = false;
    float formantFactor = 1.0f;
    bool compensatePitch = false;   // keep the formants while the pitch moves
    float formantBase = 0.0f;
    float tonalityLimit = 0.0f;
    float gain = 1.0f;
};

/** What counts as a long silence. minSilenceFrames 0 disables skipping. */
struct CriterioDeSilencio
{
    float threshold = 0.0f;
    int32_t minSilenceFrames = 0;
    int32_t marginFrames = 0;
    int32_t hopFrames = 1;
};

/** A span of input frames, end exclusive. */
struct TramoDeMuestras
{
    int32_t start = 0;
    int32_t end = 0;
    bool operator== (const TramoDeMuestras&) const = default;
};

/** ceil (frames / ratio), or 0 when frames or ratio is not above 0. */
int32_t muestrasDeSalidaPara (int32_t frames, double ratio);

CriterioDeSilencio criterioDeSilencioPara (double sampleRate);
CriterioDeSilencio criterioDeSilencioPara (double sampleRate, int32_t hopFrames);
CriterioDeSilencio sinSaltarSilencios();

PerfilDeEstiramiento perfilPorOmisionPara (double sampleRate);
PerfilDeEstiramiento perfilParaPista (double sampleRate, float semitones, bool isVocal);
bool perfilUsable (const PerfilDeEstiramiento&);

/** Only upward shifts of vocal tracks keep their formants. */
bool llevaFormantes (float semitones, bool isVocal);
float gananciaDeFormantes (float semitones);

/** Instrument types sung by a voice: their upward shifts keep the formants. */
bool isVocalTrack (const std::string& instrumentType);

/** A float sample as the 16-bit value kept in memory outputs (1 -> 32767, -1 -> -32768). */
int16_t aDieciseisBits (float sample);
} // namespace corvantix::audio
