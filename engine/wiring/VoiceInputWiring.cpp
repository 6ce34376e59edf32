// The voice commands' microphone: its lines, its events and the settings file the output keeps.
// Built second of the members, right after the device manager; the output is asked for when used.
#include "engine/AudioEngine.h"
#include "engine/voiceinput/VoiceInput.h"
#include "engine/devices/OutputDevices.h"

std::unique_ptr<corvantix::voiceinput::VoiceInput> AudioEngine::buildVoiceInput (corvantix::voiceinput::MicrophoneFactory microphone)
{
    return std::make_unique<corvantix::voiceinput::VoiceInput> (corvantix::voiceinput::VoiceInput::Needs {
        [this] (const juce::String& line) { engineLog.sendDebugMessage (line); },
        [this] (const juce::var& m) { emit (m); },
        [this] { return outputDevices != nullptr ? outputDevices->getSettingsFile() : nullptr; },
        std::move (microphone) });
}
