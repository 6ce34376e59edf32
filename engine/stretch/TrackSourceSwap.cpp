/*
 * Replaces the audio a track plays while keeping its place and its gain. Each swap function checks
 * the new audio, has detach take the old chain out of the mixer and free it, stores the new audio
 * and source, and has attach rebuild the chain and return it to the mixer. Refused audio returns
 * false before anything is touched, so the track goes on as it was.
 */
#include "engine/stretch/TrackSourceSwap.h"

#include "engine/loading/FloatMemoryAudioSource.h"
#include "platform/linux/SamplePages.h"

namespace corvantix::stretch
{
namespace
{
    /** Takes the track out of its bus and frees its chain and audio (or moves the audio to
        keep); returns its raw position and the gain it played at. */
    std::pair<juce::int64, float> detach (TrackStream& t, PositionableMixerSource& busMixer, DetachedTrackAudio* keep = nullptr)
    {
        // Position and gain are read before the resets below destroy the objects that hold them.
        const juce::int64 position = t.source != nullptr ? t.source->getNextReadPosition() : 0;
        const float gain = t.gainStage != nullptr ? t.gainStage->getTargetGain() : t.gain;
        // Out of the mixer first, then the chain from its output back to the source: the gain
        // stage holds a raw pointer to the source, and the source may read from the buffers freed
        // last.
        busMixer.removeInputSource (t.tap.get());
        t.tap.reset();
        t.reverb.reset();
        t.filters.reset();
        t.gainStage.reset();
        t.source.reset();
        if (keep != nullptr)
        {
            // Out of the mixer and with its source gone, nothing reads this audio any more.
            for (auto* f : { &t.floatBuffer, &t.originalBuffer, &t.stretchedBuffer })
                if (*f != nullptr)
                    keep->floats.push_back (std::move (*f));
            for (auto* c : { &t.stretchedInt16, &t.int16Channels })
                if (*c != nullptr)
                    keep->int16s.push_back (std::move (*c));
        }
        t.floatBuffer.reset();
        t.originalBuffer.reset();
        t.stretchedBuffer.reset();
        t.stretchedInt16.reset();
        return { position, gain };
    }

    void attach (TrackStream& t, PositionableMixerSource& busMixer, juce::int64 position, float gain)
    {
        t.gainStage = std::make_unique<SmoothedGainAudioSource> (t.source.get());
        t.gainStage->setGain (gain, 0.0f);
        corvantix::loading::armarLaSalidaDeLaPista (t);
        // Placed before the bus can read it: its first block plays from there.
        const auto length = t.source->getTotalLength();
        // Kept inside the new audio, which may be shorter: position 1500 in 1000 frames becomes
        // 999, and empty audio gives 0.
        t.source->setNextReadPosition (std::min (position, std::max<juce::int64> (length - 1, 0)));
        busMixer.addInputSource (t.tap.get());
    }
}

bool swapTrackSourceTo (TrackStream& t, PositionableMixerSource& busMixer, std::unique_ptr<juce::PositionableAudioSource> source,
                        DetachedTrackAudio* keep, juce::int64 at)
{
    if (source == nullptr)
        return false;
    const auto [position, gain] = detach (t, busMixer, keep);
    // detach leaves these channels alone unless keep took them, so they are freed here, once the
    // old source is gone.
    t.int16Channels.reset();
    t.source = std::move (source);
    // A negative at means that the track carries on from its old position.
    attach (t, busMixer, at >= 0 ? at : position, gain);
    return true;
}

bool swapTrackSourceToInt16 (TrackStream& t, PositionableMixerSource& busMixer, std::unique_ptr<std::vector<Int16Channel>> channels)
{
    if (channels == nullptr || channels->empty() || (*channels)[0].largo < 1)
        return false;
    const auto [position, gain] = detach (t, busMixer);
    // Stored before the source is made, because the source reads through a pointer to these
    // channels. The assignment also frees the previous ones, whose source detach has already
    // destroyed.
    t.int16Channels = std::move (channels);
    t.int16Complete.store (true);
    t.source = std::make_unique<Int16MemoryAudioSource> (t.int16Channels.get());
    attach (t, busMixer, position, gain);
    return true;
}
bool swapTrackSourceToFloat (TrackStream& t, PositionableMixerSource& busMixer, std::unique_ptr<juce::AudioBuffer<float>> audio)
{
    if (audio == nullptr || audio->getNumSamples() < 1 || audio->getNumChannels() < 1)
        return false;
    const auto [position, gain] = detach (t, busMixer);
    t.int16Channels.reset();
    // The track owns the buffer that the source below refers to, so the two must be replaced
    // together.
    t.floatBuffer = std::move (audio);
    t.source = std::make_unique<FloatMemoryAudioSource> (*t.floatBuffer, false);
    attach (t, busMixer, position, gain);
    return true;
}
DetachedTrackAudio::~DetachedTrackAudio()
{
    // Hands back the pages of each float channel before the buffers themselves are freed; the
    // 16-bit channels are simply destroyed with the object.
    for (auto& audio : floats)
        if (audio != nullptr)
            for (int ch = 0; ch < audio->getNumChannels(); ++ch)
                corvantix::memory::givePagesBackInSlices (audio->getWritePointer (ch), (std::size_t) audio->getNumSamples() * sizeof (float));
}

} // namespace corvantix::stretch
