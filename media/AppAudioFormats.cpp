#include "media/AppAudioFormats.h"

#include "media/CheckedFlacAudioFormat.h"
#include "media/CheckedWavAudioFormat.h"
#include "media/CoreMp3AudioFormat.h"
#include "media/FfmpegAudioFormat.h"
#include "media/OpusPadAudioFormat.h"

namespace corvantix
{
// The order matters: a file opened by name goes to the first format whose extensions match.
void registerAppAudioFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new CheckedWavAudioFormat(), true);
    manager.registerFormat (new juce::AiffAudioFormat(), false);
    manager.registerFormat (new CheckedFlacAudioFormat(), false);
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    manager.registerFormat (new CoreMp3AudioFormat(), false);
    manager.registerFormat (new OpusPadAudioFormat(), false);
    // The system decoder for what the framework cannot read (AAC, WMA).
    manager.registerFormat (new FfmpegAudioFormat(), false);
}
} // namespace corvantix
