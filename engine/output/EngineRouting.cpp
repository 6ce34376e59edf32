/*
 * Replaces the whole table of group overrides, then moves each loaded track whose group changed
 * from its old bus to the new one.
 */
#include "engine/AudioEngine.h"
#include "engine/song/Song.h"

void AudioEngine::setChannelOverrides (const juce::var& overrides)
{
    song->instrumentGroupOverrides.clear();
    // Anything but an object leaves the table empty, which clears all overrides.
    if (auto* object = overrides.getDynamicObject())
        for (const auto& p : object->getProperties())
            song->instrumentGroupOverrides[p.name.toString()] = p.value.toString();
    juce::Logger::writeToLog ("AudioEngine: Channel overrides updated (" + juce::String ((int) song->instrumentGroupOverrides.size()) + " overrides)");
    if (song->getTracks().empty())
        return;
    // Only the tracks whose bus changes move: emptying every bus first would drop the whole mix
    // for the blocks in between while a song plays.
    for (auto& [id, track] : song->getTracks())
    {
        if (track == nullptr || track->tap == nullptr)
            continue;
        // A track's own busOverride wins when it names a known group; otherwise the instrument
        // decides, and a group without a bus falls back to "aux".
        auto group = GroupBus::GROUP_IDS.contains (track->busOverride) ? track->busOverride : song->getGroupForInstrument (track->instrumentType);
        if (getGroupBus (group) == nullptr)
            group = "aux";
        const auto old = song->trackGroups[id];
        if (old == group)
            continue;
        if (auto* oldBus = getGroupBus (old))
            oldBus->mixerFor (track->skipTranspose).removeInputSource (track->tap.get());
        getGroupBus (group)->mixerFor (track->skipTranspose).addInputSource (track->tap.get());
        track->group = group;
        // The next call compares against this entry, so it has to change together with the mixer
        // connection.
        song->trackGroups[id] = group;
    }
    juce::Logger::writeToLog ("AudioEngine: Tracks re-routed after channel override change");
}
