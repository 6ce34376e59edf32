/*
 * Feeds small ramp-shaped click files to the metronome source and checks which sound a key belongs
 * to, how a folder becomes a bank at the device rate, and what is reported when a sound is absent.
 * The fixture gives each test its own folder and a format manager; the tests write files there,
 * prepare the source with a device rate and then load the folder. Results are read back through
 * the loaded keys, the resampled buffers and the lines caught by the log sink.
 */
#include "tests/support/TempFolder.h"
#include "engine/click/MetronomeAudioSource.h"

#include <gtest/gtest.h>

namespace
{
/** Writes a mono file whose sample i is value * (i + 1) / length. */
void writeClick (const juce::File& file, double rate, int length, float value)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    // createOutputStream opens an existing file at its end, so an old file has to go first or the
    // new data would follow it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    // The writer owns the stream once created and completes the file when it is destroyed on
    // return, so a caller can load the file right away.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.release(), rate, 1, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> b (1, length);
    for (int i = 0; i < length; ++i)
        b.setSample (0, i, value * (float) (i + 1) / (float) length);
    writer->writeFromAudioSampleBuffer (b, 0, length);
}

class ClickSamples : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = uniqueTempFolder ("cx-clicks");
        folder.createDirectory();
        formats.registerBasicFormats();
    }
    void TearDown() override { folder.deleteRecursively(); }
    juce::File folder;
    juce::AudioFormatManager formats;
};
} // namespace

TEST (ClickSampleKeys, SoundOfAKey)
{
    // The sound is what stands between clic_ and the last _high or _low: clic_high_low gives high.
    // With nothing in between it is estandar, and a key without the prefix or the ending gives an
    // empty name.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "clic_high", "estandar" }, { "clic_low", "estandar" }, { "clic_mech_high", "mech" },
        { "clic_high_low", "high" }, { "clic_wood_block_low", "wood_block" }, { "clic_a", "" }, { "beep", "" },
    };
    for (const auto& [key, sound] : cases)
        EXPECT_EQ (MetronomeAudioSource::soundForClickKey (key), sound) << key;
    EXPECT_EQ (MetronomeAudioSource::keyForFile (juce::File ("/x/ CLIC_Mech_High.wav")), "clic_mech_high");
}

TEST_F (ClickSamples, FolderLoadsKeyedSamplesResampledToTheDeviceRate)
{
    writeClick (folder.getChildFile ("clic_high.wav"), 44100, 4410, 0.5f);
    writeClick (folder.getChildFile ("clic_low.wav"), 44100, 2205, 0.25f);
    writeClick (folder.getChildFile ("CLIC_Mech_High.wav"), 48000, 480, 0.5f);
    // Neither this file nor the next adds a key, so the total below stays at 3.
    folder.getChildFile ("readme.txt").replaceWithText ("not audio");
    folder.getChildFile ("broken.wav").replaceWithText ("not a wav either");

    MetronomeAudioSource click;
    juce::StringArray lines;
    click.logSink = [&] (const juce::String& l) { lines.add (l); };
    click.prepareToPlay (512, 48000);
    // The start chooses the sound before the loader has run: nothing is missing yet.
    click.setClickSound ("estandar");
    EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
    click.loadClickSamples (folder, formats, {});
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("WARNING")) << lines.joinIntoString ("\n");

    auto keys = click.getLoadedKeys();
    keys.sort (false);
    EXPECT_EQ (keys, juce::StringArray ({ "clic_high", "clic_low", "clic_mech_high" }));
    EXPECT_TRUE (click.hasActiveBuffers());
    EXPECT_TRUE (lines.contains ("MetronomeAudioSource: Total click samples loaded: 3"));
    EXPECT_TRUE (lines.contains ("MetronomeAudioSource: Loaded clic_mech_high (480 samples, 48000 Hz, trim 1.4 dB)"));

    const auto high = click.getResampled ("clic_high");
    EXPECT_EQ (high.sampleRate, 48000.0);
    EXPECT_EQ (high.buffer.getNumSamples(), 4816);   // 0.1 s at the device rate and 16 samples of tail room
    // A ramp stays a ramp after resampling: the middle sample is half the peak.
    EXPECT_NEAR (high.buffer.getSample (0, 2399), 0.25f, 2e-3f);

    // The mech sound is 1.4 dB louder; at its own rate it is copied sample for sample.
    const auto mech = click.getResampled ("clic_mech_high");
    ASSERT_EQ (mech.buffer.getNumSamples(), 480);
    // 1.4 dB is a gain of 10^(1.4 / 20) = 1.1748976, and sample 479 holds the ramp's peak of 0.5.
    EXPECT_NEAR (mech.buffer.getSample (0, 479), 0.5f * 1.1748976f, 1e-5f);

    // A device rate change resamples the bank again.
    click.prepareToPlay (512, 96000);
    EXPECT_EQ (click.getResampled ("clic_high").buffer.getNumSamples(), 9616);
}

TEST_F (ClickSamples, LaterFileWinsAndAMissingSoundIsReported)
{
    writeClick (folder.getChildFile ("clic_x_high.flac"), 48000, 100, 0.5f);
    writeClick (folder.getChildFile ("clic_x_high.wav"), 48000, 200, 0.5f);
    MetronomeAudioSource click;
    juce::StringArray lines;
    click.logSink = [&] (const juce::String& l) { lines.add (l); };
    click.prepareToPlay (256, 48000);
    click.loadClickSamples (folder, formats, {});
    // Both files have the key clic_x_high and the listing order of a folder is not fixed, so the
    // expected winner is taken from a listing too. Lengths of 100 and 200 tell which file was
    // kept.
    const auto listed = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.flac");
    const int expectedLength = listed.getLast().hasFileExtension ("wav") ? 200 : 100;
    EXPECT_EQ (click.getResampled ("clic_x_high").buffer.getNumSamples(), expectedLength);
    // No sound was chosen, so estandar is the one looked for, and a bank holding just the sound x
    // cannot supply it.
    EXPECT_FALSE (click.hasActiveBuffers());
    EXPECT_TRUE (lines.contains ("MetronomeAudioSource: WARNING - Could not find samples for sound: estandar"));
    // Once the bank is loaded, a sound it lacks is reported when chosen.
    click.setClickSound ("madera");
    EXPECT_TRUE (lines.contains ("MetronomeAudioSource: WARNING - Could not find samples for sound: madera"));
}
