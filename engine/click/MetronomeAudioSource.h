#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

/** The click. This holds its sample bank: every file of the click folder, keyed by name, at its
    own rate and resampled to the device rate, and the pair of buffers of the current sound.
    The bank is swapped under a spin lock that the audio thread only tries. */
class MetronomeAudioSource : public juce::AudioSource
{
public:
    struct SampleData
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0;
    };
    using SampleMap = std::map<juce::String, SampleData>;

    MetronomeAudioSource() = default;
    ~MetronomeAudioSource() override = default;

    /** Background thread: loads the folder's audio files and installs them without stopping the
        click. bundleFolder is the front-end folder holding the click folder (may be empty). */
    void loadClickSamples (const juce::File& folder, juce::AudioFormatManager& formats, const juce::File& bundleFolder);

    /** "estandar" for clic_high / clic_low; the middle of clic_<sound>_high / _low; else empty. */
    static juce::String soundForClickKey (const juce::String& key);
    /** The key a file gives: its name without extension, lower-cased and trimmed. */
    static juce::String keyForFile (const juce::File& file);
    /** Every sample at the given output rate (copies when the rates match). */
    static SampleMap remuestrearClicks (const SampleMap& samples, double outputRate);

    /** Message thread. */
    void setSound (const juce::String& sound);
    juce::String getSound() const;

    //==== any thread, for reports and tests (takes the lock) ====
    double getDeviceRate() const;
    juce::StringArray getLoadedKeys() const;
    /** A copy of the resampled sample under that key (empty when missing). */
    SampleData getResampled (const juce::String& key) const;
    bool hasActiveBuffers() const;

    std::function<void (const juce::String&)> logSink;   // any thread but the audio thread

    void prepareToPlay (int blockSize, double sampleRate) override;
    void releaseResources() override {}
    //==== audio thread only: no allocation, no locks waited on, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

private:
    /** Caller holds `lock`. False when the current sound has no samples. */
    bool updateActiveBuffersInternal();
    void log (const juce::String& text) const;

    mutable juce::SpinLock lock;
    SampleMap samples, resampled;
    juce::String sound { "estandar" };
    double deviceRate = 0;
    const SampleData* activeHigh = nullptr;
    const SampleData* activeLow = nullptr;
};
