#pragma once

#include "storage/FileJobs.h"
#include "bridge/BridgeDispatcher.h"
#include "bridge/commands/LibraryCommandsHost.h"

class AudioEngine;
class UploadQueue;

/** The main component's side of the library, storage-root, file-read and zip families: the
    emitters, the engine's settings and song, the upload queue, and the threads of the file jobs
    (joined when this goes, before the dispatcher and the engine). Message thread. */
class MainLibraryHost : public LibraryCommandsHost
{
public:
    using Emitter = std::function<void (const juce::var&)>;
    using ScriptEmitter = std::function<void (const juce::String& label, const juce::String& script)>;

    MainLibraryHost (BridgeDispatcher& d, TypedBridge& t, AudioEngine& e, UploadQueue& q, Emitter emitDual, Emitter emitJsonOnly,
                     ScriptEmitter emitScript)
        : dispatcher (d), typed (t), engine (e), queue (q), dual (std::move (emitDual)), json (std::move (emitJsonOnly)),
          script (std::move (emitScript)) {}

    void emit (const juce::var& message) override { dual (message); }
    void emitJson (const juce::var& message) override { json (message); }
    void emitJsonScript (const juce::String& label, const juce::String& text) override { script (label, text); }
    TypedBridge& typedBridge() override { return typed; }
    void sendDebugMessage (const juce::String& text) override;
    std::function<void (std::function<void()>)> poster() override { return dispatcher.poster(); }
    FileJobs& jobs() override { return fileJobs; }
    void relocateSettingsToStorageRoot() override;
    void rebindUploadQueue (const juce::File& storageFile) override;
    juce::String activeSongId() override;
    void revealToUser (const juce::File& file) override;
    void chooseFolder (const juce::String& title, std::function<void (std::string)> done) override;
    void chooseFiles (const juce::String& title, const juce::String& patterns, bool folderMode, bool multiple,
                      std::function<void (ChosenFiles)> done) override;

private:
    BridgeDispatcher& dispatcher;
    TypedBridge& typed;
    AudioEngine& engine;
    UploadQueue& queue;
    Emitter dual, json;
    ScriptEmitter script;
    FileJobs fileJobs;   // last: its threads are joined first
};
