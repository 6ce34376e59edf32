/*
 * Dumps one overlay under four song ids, three of which would change the path if used as they
 * stand, and checks that each WAV lands directly in the dump folder and reads back as the same
 * samples. A second dump under a used id then has to replace the file, and a dump without a folder
 * returns an empty File.
 */
#include "engine/loading/CountOverlayDump.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

// The verbose dump of a count overlay: a 16-bit stereo WAV of the buffer, kept inside its folder.
TEST (CountOverlayDump, WritesTheBufferAsSixteenBitStereoAndKeepsEveryNameInsideItsFolder)
{
    const auto root = uniqueTempFolder ("cx-overlay-dump");
    const auto folder = root.getChildFile ("_debug");
    juce::AudioBuffer<float> overlay (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        // The channels differ in slope and sign (frame 999 is 0.4995 left, -0.24975 right), so
        // swapped or mixed channels cannot pass.
        overlay.setSample (0, i, (float) i / 2000.0f);
        overlay.setSample (1, i, -(float) i / 4000.0f);
    }
    for (const juce::String id : { "songB", "../../outside", "a/b\\c", ".." })
    {
        const auto file = corvantix::loading::dumpCountOverlayWav (overlay, 48000.0, id, folder);
        ASSERT_TRUE (file.existsAsFile()) << id;
        EXPECT_EQ (file.getParentDirectory(), folder) << id;
        EXPECT_TRUE (file.getFileName().startsWith ("countoverlay_") && file.getFileName().endsWith (".wav")) << id;
        std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->numChannels, 2u);
        EXPECT_EQ (r->bitsPerSample, 16u);
        EXPECT_EQ (r->sampleRate, 48000.0);
        ASSERT_EQ (r->lengthInSamples, 1000);
        juce::AudioBuffer<float> back (2, 1000);
        ASSERT_TRUE (r->read (&back, 0, 1000, 0, true, true));
        // A 16-bit step is 1/32768, so each sample may be off by one step plus a little for float
        // rounding.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                ASSERT_NEAR (back.getSample (c, i), overlay.getSample (c, i), 1.0 / 32768.0 + 1.0e-6) << id << " " << c << " " << i;
    }
    // The count does not descend, so it sees the dump folder itself and would rise if a file had
    // landed in root.
    EXPECT_EQ (root.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing written beside the folder";
    // Written again, the file is replaced whole.
    juce::AudioBuffer<float> shorter (1, 10);
    shorter.clear();
    const auto again = corvantix::loading::dumpCountOverlayWav (shorter, 48000.0, "songB", folder);
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (again.createInputStream().release(), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->lengthInSamples, 10);
    EXPECT_EQ (corvantix::loading::dumpCountOverlayWav (shorter, 48000.0, "songB", juce::File()), juce::File()) << "no folder, no file";
    root.deleteRecursively();
}
