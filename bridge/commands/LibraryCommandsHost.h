#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

class FileJobs;
class TypedBridge;

/** What the library, storage-root, file-read and zip families need of their owner.
    Message thread, except where a member says otherwise. */
class LibraryCommandsHost
{
public:
    virtual ~LibraryCommandsHost() = default;

    /** An event through the one emitter, which sends it as JSON, typed or both by its action. */
    virtual void emit (const juce::var& message) = 0;
    /** An event in JSON form only, straight to the page. */
    virtual void emitJson (const juce::var& message) = 0;
    /** An event in JSON form only whose script a worker already wrote (with
        corvantix::puente::scriptDelEvento for "fromNative"), so a large event's text is not
        written on the message thread; `label` is its action. */
    virtual void emitJsonScript (const juce::String& label, const juce::String& script) = 0;
    virtual TypedBridge& typedBridge() = 0;
    /** A log line to the native log and the page ("DEBUG_LOG"). */
    virtual void sendDebugMessage (const juce::String& text) = 0;

    /** Made on the message thread, callable from any: queues a task on the message thread,
        dropped when the owner has gone. */
    virtual std::function<void (std::function<void()>)> poster() = 0;
    /** The owned threads of the slow file work. */
    virtual FileJobs& jobs() = 0;

    virtual void relocateSettingsToStorageRoot() = 0;
    virtual void rebindUploadQueue (const juce::File& storageFile) = 0;
    /** The song the engine holds now; its folder is never swept. */
    virtual juce::String activeSongId() = 0;
    /** Shows the file in the system's file manager. */
    virtual void revealToUser (const juce::File& file) = 0;

    /** What the user chose in a system dialog: absolute UTF-8 paths in composed form, empty
        when cancelled or refused; refused when the system did not let the program read an item. */
    struct ChosenFiles
    {
        std::vector<std::string> paths;
        bool refused = false;
    };
    /** The system's folder dialog, without blocking; done gets the folder's path, or the empty
        string when the user cancelled. */
    virtual void chooseFolder (const juce::String& title, std::function<void (std::string)> done) = 0;
    /** The system's file dialog, without blocking; done runs exactly once, also on cancel. In
        folder mode multiple is ignored and the audio files below each chosen folder are listed. */
    virtual void chooseFiles (const juce::String& title, const juce::String& patterns, bool folderMode, bool multiple,
                              std::function<void (ChosenFiles)> done) = 0;
};
