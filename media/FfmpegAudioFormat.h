#pragma once

#include "media/AppAudioFormats.h"

namespace corvantix
{
/** Reads the compressed formats the framework cannot (AAC in MP4/M4A or ADTS, WMA) through the
    system's FFmpeg libraries, in a module of its own loaded on the first stream no format before
    it took. Other containers are refused so the other formats keep theirs. */
class FfmpegAudioFormat : public detail::FormatoSoloLectura
{
public:
    FfmpegAudioFormat();
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;
};
} // namespace corvantix
