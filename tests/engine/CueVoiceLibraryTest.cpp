// The voice library loader: which folder a language takes, how a folder becomes a library, and
// how passes, language requests and stale results meet on the message thread.
#include "engine/click/CueVoiceLibrary.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/EspeakVoices.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
/** Collects the framework's log lines while it lives. */
class LogLines : public juce::Logger
{
public:
    // Takes over the process-wide logger and keeps the one it replaces, which the destructor puts
    // back. JUCE does not own the current logger, so leaving this object installed after its end
    // would leave a dangling pointer.
    LogLines() { previous = juce::Logger::getCurrentLogger(); juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (previous); }
    // A loader pass works on its own thread and may log from there while the test reads, so the
    // writer and both readers take the lock.
    void logMessage (const juce::String& m) override { const std::scoped_lock sl (lock); lines.add (m); }
    bool has (const juce::String& start) const
    {
        const std::scoped_lock sl (lock);
        for (const auto& l : lines) if (l.startsWith (start)) return true;
        return false;
    }
    int count (const juce::String& start) const
    {
        const std::scoped_lock sl (lock);
        int n = 0;
        for (const auto& l : lines) n += l.startsWith (start) ? 1 : 0;
        return n;
    }

private:
    juce::Logger* previous = nullptr;
    mutable std::mutex lock;
    juce::StringArray lines;
};

bool writeTone (const juce::File& f, double rate, int samples, float level)
{
    // A plain WAV header takes 44 bytes, so a larger file also holds sample data.
    return writeConstantWav (f, level, samples, rate).getSize() > 44;
}

class VoiceLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.registerBasicFormats();
        root = uniqueTempFolder ("voices");
        frontend = root.getChildFile ("frontend");
        frontend.createDirectory();
        guide.prepareToPlay (512, 48000.0);
    }
    void TearDown() override { root.deleteRecursively(); }

    // Looks names up in the test's front end folder. The base folder is set even when nothing is
    // found, and a name that is not a directory gives an empty File. The lambda holds this, so a
    // loader using it has to end before the fixture does; here each loader is local to its test.
    CueVoiceLibraryLoader::AssetLookup lookup()
    {
        return [this] (const juce::String& name, juce::File& base)
        {
            base = frontend;
            const auto f = frontend.getChildFile (name);
            return f.isDirectory() ? f : juce::File();
        };
    }

    juce::AudioFormatManager formats;
    juce::File root, frontend;
    CueAudioSource guide;
    std::shared_ptr<std::atomic<bool>> present = std::make_shared<std::atomic<bool>> (true);
};
} // namespace

TEST_F (VoiceLibrary, ALanguageTakesItsOwnSetWhenItHoldsAudioAndTheDefaultSetOtherwise)
{
    ASSERT_TRUE (writeTone (frontend.getChildFile ("cues/verse.wav"), 48000, 100, 0.1f));
    ASSERT_TRUE (writeTone (frontend.getChildFile ("cues-en/verse.wav"), 48000, 100, 0.2f));
    // This folder exists but holds just a text file, which is not enough for it to be chosen.
    frontend.getChildFile ("cues-pt").createDirectory();
    frontend.getChildFile ("cues-pt/notes.txt").replaceWithText ("no audio");
    struct Row { const char* language; const char* folder; };
    // pt falls back because its folder has no audio, es-nuevo because it has no folder, and EN
    // because the code is taken with its case.
    for (const auto& r : { Row { "en", "cues-en" }, Row { "pt", "cues" }, Row { "es-nuevo", "cues" }, Row { "es", "cues" }, Row { "EN", "cues" } })
    {
        juce::File base;
        EXPECT_EQ (CueVoiceLibraryLoader::resolveCuesDir (r.language, lookup(), base), frontend.getChildFile (r.folder)) << r.language;
        EXPECT_EQ (base, frontend);
    }
}

TEST_F (VoiceLibrary, AFolderBecomesOneResampledSampleAKeyAndUnreadableFilesAreLeftOut)
{
    const auto folder = frontend.getChildFile ("cues");
    // A key is the file name without its extension, trimmed and in lower case: Verse_2.WAV becomes
    // verse_2, and the two chorus files share one key.
    ASSERT_TRUE (writeTone (folder.getChildFile ("Verse_2.WAV"), 24000, 2400, 0.1f));
    ASSERT_TRUE (writeTone (folder.getChildFile (" Chorus.wav"), 48000, 480, 0.2f));
    ASSERT_TRUE (writeTone (folder.getChildFile ("chorus.aif"), 48000, 960, 0.3f));
    folder.getChildFile ("broken.wav").replaceWithText ("not audio");
    ASSERT_TRUE (writeTone (folder.getChildFile ("locked.wav"), 48000, 100, 0.4f));
    folder.getChildFile ("sub").createDirectory();
    ASSERT_TRUE (writeTone (folder.getChildFile ("sub/deep.wav"), 48000, 100, 0.4f));

    LogLines log;
    const auto files = CueVoiceLibraryLoader::audioFilesIn (folder);
    // The listing order of the two chorus files is not fixed, so the loader's own list tells which
    // comes last and should win.
    juce::String lastChorus;
    for (const auto& f : files)
        if (CueVoiceLibraryLoader::sampleKeyFor (f) == "chorus") lastChorus = f.getFileName();
    // The reader passed in refuses locked.wav, which gives an unreadable file without touching
    // file permissions.
    const auto library = CueVoiceLibraryLoader::armarBibliotecaDeVoces (
        folder, formats, frontend, 48000.0, [] (const juce::File&, const juce::File& f, juce::MemoryBlock& out)
        { return f.getFileName() != "locked.wav" && f.loadFileAsData (out); });

    // broken.wav, locked.wav and the file inside sub leave no key; subfolders are not searched.
    juce::StringArray keys;
    for (const auto& [k, s] : library.nativas) keys.add (k);
    EXPECT_EQ (keys.joinIntoString (","), "chorus,verse_2");
    EXPECT_EQ (library.nativas.at ("verse_2").sampleRate, 24000.0);
    // 2400 samples at 24000 Hz last 0.1 s, which is 4800 at the output rate, plus 16 of tail. The
    // chorus files are already at 48000 Hz and keep their length.
    EXPECT_EQ (library.aLaSalida.at ("verse_2")->getNumSamples(), 4800 + 16);
    EXPECT_EQ (library.aLaSalida.at ("chorus")->getNumSamples(), lastChorus == "chorus.aif" ? 960 : 480);   // the later one wins
    EXPECT_TRUE (log.has ("CueAudioSource: cannot read locked.wav"));
    // Keys are counted, not files: three files could be read, but two of them share chorus.
    EXPECT_TRUE (log.has ("CueAudioSource: Total samples loaded: 2"));
}

TEST_F (VoiceLibrary, TheFirstSongLoadPublishesAndALaterLanguageChangeLoadsAtOnce)
{
    ASSERT_TRUE (espeakvoices::makeVoiceSet (frontend.getChildFile ("cues"), "es"));
    ASSERT_TRUE (espeakvoices::makeVoiceSet (frontend.getChildFile ("cues-en"), "en"));
    LogLines log;
    CueVoiceLibraryLoader loader (guide, formats, lookup(), present);
    int published = 0;
    loader.onPublished = [&] (const juce::String&, const juce::String&) { ++published; };

    loader.setCueLanguage ("es");   // the language already asked for: nothing happens
    EXPECT_EQ (loader.getGeneration(), 0);
    EXPECT_FALSE (log.has ("[CUE-LANG]"));
    loader.setCueLanguage ("en");   // before the first song load: only remembered
    EXPECT_EQ (loader.getGeneration(), 1);
    // Pumping gives an unwanted pass the time to publish before the count is checked.
    pumpFor (50);
    EXPECT_EQ (published, 0);
    EXPECT_EQ (guide.getCueSampleCount(), size_t (0));

    loader.launchOnFirstSongLoad();
    ASSERT_TRUE (pumpUntil ([&] { return published == 1; }, 20000));
    EXPECT_EQ (guide.getCueSampleCount(), espeakvoices::words().size());
    EXPECT_TRUE (log.has ("[F6-LAZY] cue library loaded (en): " + frontend.getChildFile ("cues-en").getFullPathName()));
    const auto english = guide.copiarVocesParaLaCuenta().at ("verse");
    EXPECT_EQ (guide.getFilenameForSection ("Verse"), "verse");

    loader.launchOnFirstSongLoad();   // a second song load starts nothing
    loader.setCueLanguage ("es");
    // Waiting for the pass to end as well as for its result lets the last check catch an extra
    // publication.
    ASSERT_TRUE (pumpUntil ([&] { return published == 2 && ! loader.isRunning(); }, 20000));
    const auto spanish = guide.copiarVocesParaLaCuenta().at ("verse");
    EXPECT_NE (spanish.getNumSamples(), english.getNumSamples());
    pumpFor (50);
    EXPECT_EQ (published, 2);
}

TEST_F (VoiceLibrary, ALanguageAskedForDuringABuildDropsTheStaleLibraryAndTheSamePassLoadsTheNewOne)
{
    // The two files differ in length, 100 and 200 samples, so the length found in the guide at the
    // end tells which language it came from.
    ASSERT_TRUE (writeTone (frontend.getChildFile ("cues-pt/verse.wav"), 48000, 100, 0.1f));
    ASSERT_TRUE (writeTone (frontend.getChildFile ("cues-en/verse.wav"), 48000, 200, 0.2f));
    LogLines log;
    CueVoiceLibraryLoader loader (guide, formats, lookup(), present);
    std::atomic<bool> reading { false }, release { false };
    // Set before the pass starts, since the pass calls it from its own thread. Reading from
    // cues-pt raises one flag and waits for the other, which holds the build half done until the
    // test lets it go.
    loader.readFile = [&] (const juce::File&, const juce::File& f, juce::MemoryBlock& out)
    {
        if (f.getParentDirectory().getFileName() == "cues-pt")
        {
            reading = true;
            while (! release.load()) juce::Thread::sleep (1);
        }
        return f.loadFileAsData (out);
    };
    std::vector<juce::String> published;
    loader.onPublished = [&] (const juce::String& language, const juce::String&) { published.push_back (language); };

    loader.setCueLanguage ("pt");
    loader.launchOnFirstSongLoad();
    ASSERT_TRUE (pumpUntil ([&] { return reading.load(); }));
    loader.setCueLanguage ("en");   // the running pass notices it
    // Released after the request, so the new language is already set when the pt build goes on;
    // the other order could let pt be published first.
    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! published.empty() && ! loader.isRunning(); }, 10000));
    pumpFor (50);
    // A single entry means that pt was not published and en was published once.
    EXPECT_EQ (published, (std::vector<juce::String> { "en" }));
    EXPECT_TRUE (log.has (juce::String::fromUTF8 ("[F6-LAZY] cue library (pt) descartada: se pidi\xc3\xb3 otro idioma")));
    EXPECT_EQ (guide.copiarVocesParaLaCuenta().at ("verse").getNumSamples(), 200);
}

TEST_F (VoiceLibrary, AMissingFolderLeavesThePreviousVoicesAndSaysWhereItLooked)
{
    LogLines log;
    CueVoiceLibraryLoader loader (guide, formats, lookup(), present);
    // The fixture creates no cues folder, so the lookup fails, the pass ends and the guide's count
    // stays at 0.
    loader.launchOnFirstSongLoad();
    ASSERT_TRUE (pumpUntil ([&] { return ! loader.isRunning(); }));
    pumpFor (20);
    EXPECT_EQ (log.count ("[F6-LAZY] cues dir NOT FOUND: "), 1);
    EXPECT_EQ (guide.getCueSampleCount(), size_t (0));
}
