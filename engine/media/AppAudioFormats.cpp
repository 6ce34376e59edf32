#include "engine/media/AppAudioFormats.h"

#include "engine/media/CheckedFlacAudioFormat.h"
#include "engine/media/CheckedWavAudioFormat.h"
#include "engine/media/CoreMp3AudioFormat.h"
#include "engine/media/FfmpegAudioFormat.h"
#include "engine/media/OpusPadAudioFormat.h"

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
