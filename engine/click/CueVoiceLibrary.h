#pragma once

#include "engine/click/CueAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

/** Finds the voice set of the requested language beside the front end, builds the library on a
    thread of its own (every file decoded and resampled to the device rate) and publishes it to
    the guide on the message thread in one exchange, so the old voices speak until the new ones
    are complete. A language asked for while a pass runs is loaded by the same pass; a library
    built for a language that is no longer wanted is dropped.

    The first song load starts it; until then no voice set is read. */
class CueVoiceLibraryLoader
{
public:
    /** The asset folder of a name and the front-end folder it belongs to (empty when none). */
    using AssetLookup = std::function<juce::File (const juce::String& name, juce::File& baseFolder)>;
    /** The bytes of a file of a front-end folder; false when it cannot be read. */
    using FileReader = std::function<bool (const juce::File& baseFolder, const juce::File& file, juce::MemoryBlock& out)>;

    CueVoiceLibraryLoader (CueAudioSource& guide, juce::AudioFormatManager& formats, AssetLookup findAsset,
                           std::shared_ptr<std::atomic<bool>> enginePresent);
    ~CueVoiceLibraryLoader();

    //==== message thread ====
    /** "SET_CUE_LANGUAGE": the same language again does nothing. */
    void setCueLanguage (const juce::String& language);
    /** The first "LOAD_SONG" or "PRELOAD_SONG" starts the loader; later calls do nothing. */
    void launchOnFirstSongLoad();
    /** Starts a pass unless one is running (that one notices the newer request). */
    void lanzarCargadorDeVoces();
    /** Waits for a running pass (engine destruction, before the lifetime token goes false). */
    void join();

    /** Called on the message thread after a library was installed. */
    std::function<void (const juce::String& language, const juce::String& folder)> onPublished;
    FileReader readFile;   // plain file reads unless the owner sets the front end's reader

    juce::String getRequestedLanguage() const;
    int getGeneration() const noexcept { return generation.load(); }
    bool isRunning() const noexcept { return running.load (std::memory_order_acquire); }

    //==== any thread ====
    static juce::String folderNameFor (const juce::String& language);
    static bool holdsAudioFiles (const juce::File& folder);
    /** The folder's audio files (not in subfolders), in listing order. */
    static juce::Array<juce::File> audioFilesIn (const juce::File& folder);
    static juce::File resolveCuesDir (const juce::String& language, const AssetLookup& findAsset, juce::File& baseFolder);
    /** Loader thread: every audio file of the folder, keyed by its lower-case stem. */
    static CueAudioSource::BibliotecaDeVoces armarBibliotecaDeVoces (const juce::File& folder, juce::AudioFormatManager& formats,
                                                                     const juce::File& baseFolder, double deviceRate, const FileReader& read);
    static juce::String sampleKeyFor (const juce::File& file) { return file.getFileNameWithoutExtension().trim().toLowerCase(); }
    static constexpr const char* audioPattern = "*.wav;*.mp3;*.m4a;*.flac;*.ogg;*.aiff;*.aif;*.aac";

private:
    void cargarVocesHastaQueEstenAlDia (std::shared_ptr<std::atomic<bool>> enginePresent);
    void publicarVocesEnElHiloDeMensajes (std::shared_ptr<std::atomic<bool>> enginePresent, std::shared_ptr<CueAudioSource::BibliotecaDeVoces> library,
                                          int generation, juce::String language, juce::String folderPath);

    CueAudioSource& guide;
    juce::AudioFormatManager& formats;
    AssetLookup findAsset;
    std::shared_ptr<std::atomic<bool>> enginePresent;

    juce::CriticalSection languageLock;
    juce::String requestedLanguage { "es" };
    std::atomic<int> generation { 0 };
    bool enabled = false;                       // message thread
    std::atomic<bool> running { false }, songLoadLaunched { false };
    std::mutex threadLock;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (CueVoiceLibraryLoader)
};
