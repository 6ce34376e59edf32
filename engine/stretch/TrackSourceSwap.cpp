#include "engine/stretch/TrackSourceSwap.h"

namespace corvantix::stretch
{
bool swapTrackSourceToInt16 (TrackStream& t, PositionableMixerSource& busMixer, std::unique_ptr<std::vector<Int16Channel>> channels)
{
    if (channels == nullptr || channels->empty() || (*channels)[0].largo < 1)
        return false;
    const juce::int64 position = t.source != nullptr ? t.source->getNextReadPosition() : 0;
    const float gain = t.gainStage != nullptr ? t.gainStage->getTargetGain() : t.gain;

    busMixer.removeInputSource (t.tap.get());
    t.tap.reset();
    t.reverb.reset();
    t.filters.reset();
    t.gainStage.reset();
    t.source.reset();
    t.floatBuffer.reset();
    t.originalBuffer.reset();
    t.stretchedBuffer.reset();
    t.stretchedInt16.reset();
    t.int16Channels = std::move (channels);
    t.int16Complete.store (true);

    auto source = std::make_unique<Int16MemoryAudioSource> (t.int16Channels.get());
    const auto length = (*t.int16Channels)[0].largo;
    t.source = std::move (source);
    t.gainStage = std::make_unique<SmoothedGainAudioSource> (t.source.get());
    t.gainStage->setGain (gain, 0.0f);
    corvantix::loading::armarLaSalidaDeLaPista (t);
    busMixer.addInputSource (t.tap.get());
    t.source->setNextReadPosition (std::min (position, std::max<juce::int64> (length - 1, 0)));
    return true;
}
} // namespace corvantix::stretch
