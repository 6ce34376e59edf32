// The console bundle the build seals: its click samples and voice sets pass the bundle reader
// the engine uses for a front end's sounds and decode, under the names the engine looks up.
#include "storage/bundle/FrontendBundle.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
const juce::File bundle (CORVANTIX_CONSOLE_BUNDLE);

/** The sample keys of one folder of the bundle, each file read and decoded as the engine does. */
juce::StringArray decodedKeys (const juce::String& name)
{
    juce::StringArray keys;
    juce::WavAudioFormat wav;
    for (const auto& file : bundle.getChildFile (name).findChildFiles (juce::File::findFiles, false, "*.wav"))
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (corvantix_bundle::readBundleFile (bundle, file, bytes)) << file.getFullPathName();
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        EXPECT_NE (reader, nullptr) << file.getFullPathName();
        if (reader == nullptr)
            continue;
        EXPECT_GT (reader->lengthInSamples, 441) << file.getFullPathName();
        EXPECT_LT (reader->lengthInSamples, 44100 * 2) << file.getFullPathName() << ": a voice sample is one short word";
        keys.add (file.getFileNameWithoutExtension());
    }
    keys.sort (false);
    return keys;
}
} // namespace

TEST (ConsoleBundle, ClicksAndVoiceSetsDecodeThroughTheBundleReader)
{
    ASSERT_TRUE (bundle.getChildFile ("index.html").existsAsFile()) << "build the corvantix-console target";
    if (! bundle.getChildFile ("clicks").isDirectory())
        GTEST_SKIP() << "built without sox or espeak-ng";
    ASSERT_TRUE (corvantix_bundle::isEncryptedBundle (bundle));

    EXPECT_EQ (decodedKeys ("clicks").joinIntoString (" "), "clic_high clic_low");
    const auto spanish = decodedKeys ("cues");
    EXPECT_EQ (spanish, decodedKeys ("cues-en")) << "both sets speak the same keys";
    for (const auto* key : { "1", "4", "16", "intro", "verso", "verse", "coro", "chorus", "puente", "final", "pre_coro" })
        EXPECT_TRUE (spanish.contains (key)) << key;
}
