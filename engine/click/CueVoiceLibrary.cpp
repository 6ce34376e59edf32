/*
 * Loads the voice set of the requested language on a background thread and hands it to the guide
 * on the message thread. The running flag admits one pass at a time; a pass finds the folder,
 * decodes and resamples its recordings, posts the result and goes round again if the generation
 * moved meanwhile. Each change of language raises the generation, so a library that is out of date
 * when its callback runs is dropped. The thread and the callbacks share enginePresent and check it
 * to learn whether they may go on.
 */
#include "engine/click/CueVoiceLibrary.h"

#include <juce_events/juce_events.h>

CueVoiceLibraryLoader::CueVoiceLibraryLoader (CueAudioSource& g, juce::AudioFormatManager& f, AssetLookup find,
                                              std::shared_ptr<std::atomic<bool>> present)
    : guide (g), formats (f), findAsset (std::move (find)), enginePresent (std::move (present))
{
    readFile = [] (const juce::File&, const juce::File& file, juce::MemoryBlock& out)
    {
        // loadFileAsData appends to the block, so bytes left from an earlier file would otherwise
        // stay in front.
        out.reset();
        return file.loadFileAsData (out);
    };
}

// The thread works on this object's members, and destroying a std::thread that is still joinable
// ends the program.
CueVoiceLibraryLoader::~CueVoiceLibraryLoader() { join(); }

// Waits for the pass to end by itself and does not cancel it. With no thread to wait for it
// returns at once, so it can be called repeatedly.
void CueVoiceLibraryLoader::join()
{
    const std::scoped_lock sl (threadLock);
    if (thread.joinable())
        thread.join();
}

juce::String CueVoiceLibraryLoader::getRequestedLanguage() const
{
    const juce::ScopedLock sl (languageLock);
    return requestedLanguage;
}

// Before the first song load the language is only remembered; asking for the current one again
// does nothing.
void CueVoiceLibraryLoader::setCueLanguage (const juce::String& language)
{
    {
        const juce::ScopedLock sl (languageLock);
        if (language == requestedLanguage)
            return;
        requestedLanguage = language;
    }
    // Raised after the text is stored. A pass reads the generation first and the language second,
    // so it may pair the new language with the old number and load once more, but it cannot take
    // the old language for the new request.
    generation.fetch_add (1);
    juce::Logger::writeToLog ("[CUE-LANG] juego de voces pedido: " + language);
    // After the first song load a change loads at once (a running pass picks it up itself).
    if (enabled)
        lanzarCargadorDeVoces();
}

void CueVoiceLibraryLoader::launchOnFirstSongLoad()
{
    // Only the first call gets past this exchange; later song loads return here.
    bool expected = false;
    if (! songLoadLaunched.compare_exchange_strong (expected, true))
        return;
    enabled = true;
    lanzarCargadorDeVoces();
}

void CueVoiceLibraryLoader::lanzarCargadorDeVoces()
{
    bool expected = false;
    // If a pass is running, the launch leaves the work to it: that pass sees the raised generation
    // before it ends.
    if (! running.compare_exchange_strong (expected, true))
        return;
    const std::scoped_lock sl (threadLock);
    if (thread.joinable())
        thread.join();   // a finished pass: its thread has returned or is about to
    // The thread must have been joined by now, since assigning over a joinable std::thread ends
    // the program. The flag is passed as a shared copy, so it stays valid for as long as the pass
    // needs it.
    thread = std::thread ([this, present = enginePresent] { cargarVocesHastaQueEstenAlDia (present); });
}

void CueVoiceLibraryLoader::cargarVocesHastaQueEstenAlDia (std::shared_ptr<std::atomic<bool>> present)
{
    juce::Thread::setCurrentThreadName ("CueVoices");
    if (! present->load())
    {
        running.store (false, std::memory_order_release);
        return;
    }
    for (;;)
    {
        // Must be read before the language, to match the order in which setCueLanguage writes
        // them.
        const int g = generation.load();
        const auto language = getRequestedLanguage();
        juce::File base;
        const auto folder = resolveCuesDir (language, findAsset, base);
        if (folder.isDirectory())
        {
            auto library = std::make_shared<CueAudioSource::BibliotecaDeVoces> (
                armarBibliotecaDeVoces (folder, formats, base, guide.getDeviceRate(), readFile));
            publicarVocesEnElHiloDeMensajes (present, std::move (library), g, language, folder.getFullPathName());
        }
        else
        {
            juce::Logger::writeToLog ("[F6-LAZY] cues dir NOT FOUND: " + folder.getFullPathName());
        }

        if (generation.load() == g)
        {
            running.store (false, std::memory_order_release);
            // Suppose the pass began at generation 3 and a request raises it to 4 just after the
            // first check. That request's launch fails because running is still true, so without
            // this second look nobody would load generation 4.
            if (generation.load() == g)
                return;
            // a request arrived between the check and the store: take the pass back, or leave it
            // to the pass that another launch started
            bool expected = false;
            if (! running.compare_exchange_strong (expected, true))
                return;
        }
        if (! present->load())
        {
            running.store (false, std::memory_order_release);
            return;
        }
    }
}

void CueVoiceLibraryLoader::publicarVocesEnElHiloDeMensajes (std::shared_ptr<std::atomic<bool>> present,
                                                             std::shared_ptr<CueAudioSource::BibliotecaDeVoces> library,
                                                             int g, juce::String language, juce::String folderPath)
{
    // The callback holds its own references to the flag and the library, so both outlive the pass
    // that posted it.
    juce::MessageManager::callAsync ([this, present, library, g, language, folderPath]
    {
        // Comes first because everything after it goes through this, which may be gone once the
        // flag is false.
        if (! present->load())
            return;
        if (generation.load() != g)
        {
            juce::Logger::writeToLog ("[F6-LAZY] cue library (" + language + juce::String::fromUTF8 (") descartada: se pidi\xc3\xb3 otro idioma"));
            return;
        }
        guide.publicarCueSamples (std::move (*library));
        if (onPublished)
            onPublished (language, folderPath);
        juce::Logger::writeToLog ("[F6-LAZY] cue library loaded (" + language + "): " + folderPath);
    });
}

// Any language not named here, an empty one included, uses the default folder.
juce::String CueVoiceLibraryLoader::folderNameFor (const juce::String& language)
{
    if (language == "en") return "cues-en";
    if (language == "pt") return "cues-pt";
    if (language == "es-nuevo") return "cues-es-nuevo";
    return "cues";
}

juce::Array<juce::File> CueVoiceLibraryLoader::audioFilesIn (const juce::File& folder)
{
    // extensions in any case: sets are made on systems whose names ignore case
    static const auto extensions = juce::StringArray::fromTokens (juce::String (audioPattern).removeCharacters ("*"), ";", "");
    juce::Array<juce::File> out;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        if (extensions.contains (f.getFileExtension().toLowerCase()))
            out.add (f);
    return out;
}

bool CueVoiceLibraryLoader::holdsAudioFiles (const juce::File& folder)
{
    return folder.isDirectory() && ! audioFilesIn (folder).isEmpty();
}

// A language folder that is missing or holds no audio falls back to the default set. The second
// lookup is handed base again, so that base goes with the folder finally returned.
juce::File CueVoiceLibraryLoader::resolveCuesDir (const juce::String& language, const AssetLookup& find, juce::File& base)
{
    const auto name = folderNameFor (language);
    auto folder = find (name, base);
    if (holdsAudioFiles (folder) || name == "cues")
        return folder;
    return find ("cues", base);   // the default set, taken as it is
}

// Builds the library without touching the guide, so it can run on the loader's thread. A file that
// cannot be read or decoded is left out and the others still load.
CueAudioSource::BibliotecaDeVoces CueVoiceLibraryLoader::armarBibliotecaDeVoces (const juce::File& folder, juce::AudioFormatManager& formats,
                                                                                const juce::File& base, double rate, const FileReader& read)
{
    CueAudioSource::BibliotecaDeVoces library;
    library.rate = rate;
    const auto files = audioFilesIn (folder);
    juce::Logger::writeToLog ("CueAudioSource: Loading samples from " + folder.getFullPathName());
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        if (! read (base, file, bytes))
        {
            juce::Logger::writeToLog ("CueAudioSource: cannot read " + file.getFileName());
            continue;
        }
        // The stream keeps its own copy of the bytes, so the reader does not depend on the local
        // block.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, true)));
        // The cap is 16,777,216 frames, nearly six minutes at 48000 Hz, and keeps the length
        // within an int.
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 24))
            continue;   // no reader takes it: left out without a message
        auto buffer = std::make_shared<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (buffer.get(), 0, (int) reader->lengthInSamples, 0, true, true);
        const auto key = sampleKeyFor (file);
        const CueAudioSource::Buffer shared = buffer;
        // The decoded original is stored with its own rate beside the version at the output rate.
        // Two files that yield the same key share one entry, and the one read later wins.
        library.nativas[key] = { shared, reader->sampleRate };
        library.aLaSalida[key] = CueAudioSource::resampleBufferToRate (shared, reader->sampleRate, rate);
        juce::Logger::writeToLog ("CueAudioSource: Loaded " + key + " (" + juce::String (buffer->getNumSamples()) + " samples, "
                                  + juce::String (reader->sampleRate) + " Hz)");
    }
    juce::Logger::writeToLog ("CueAudioSource: Total samples loaded: " + juce::String ((int) library.nativas.size()));
    return library;
}
