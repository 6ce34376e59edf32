#include "media/AppAudioFormats.h"

#include "media/CheckedAiffAudioFormat.h"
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
    manager.registerFormat (new CanalesAcotados<CheckedWavAudioFormat>(), true);
    manager.registerFormat (new CanalesAcotados<CheckedAiffAudioFormat>(), false);
    manager.registerFormat (new CanalesAcotados<CheckedFlacAudioFormat>(), false);
    manager.registerFormat (new CanalesAcotados<juce::OggVorbisAudioFormat>(), false);
    manager.registerFormat (new CanalesAcotados<CoreMp3AudioFormat>(), false);
    manager.registerFormat (new CanalesAcotados<OpusPadAudioFormat>(), false);
    // The system decoder for what the framework cannot read (AAC, WMA).
    manager.registerFormat (new CanalesAcotados<FfmpegAudioFormat>(), false);
}
} // namespace corvantix
