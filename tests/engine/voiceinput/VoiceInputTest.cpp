// The voice commands' microphone as the engine holds it: the chosen input is remembered in the
// audio settings, and a microphone lost while listening reaches the page once, on the tick.
#include "app/VoiceMicrophone.h"
#include "engine/voiceinput/VoiceInput.h"
#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;
using corvantix::voiceinput::VoiceInput;

namespace
{
// Runs VoiceInput on the virtual audio device, collecting its log lines and page events so that
// tests can inspect both.
class VoiceInputPart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
        // A default for devices built later, so it has to precede any VoiceInput.
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::stepped);
        folder.createDirectory();
    }
    void TearDown() override
    {
        // The fault script is shared state; without the reset, an unplugged microphone would stay
        // lost for the next test.
        VirtualFaultScript::reset();
        folder.deleteRecursively();
    }

    // The settings come as a function that may return null, standing for settings not yet open.
    // The factory gets the address of microfono, which lets a test reach the device behind its
    // VoiceInput.
    VoiceInput::Needs needs (std::function<juce::PropertiesFile*()> settings)
    {
        return { [this] (const juce::String& line) { log.add (line); }, [this] (const juce::var& m) { events.add (m); },
                 std::move (settings), VoiceMicrophone::factory (&microfono) };
    }

    juce::File folder = uniqueTempFolder ("cx-voice-input-part");
    juce::StringArray log;
    juce::Array<juce::var> events;
    VoiceMicrophone* microfono = nullptr;   // the device the last VoiceInput built
};

// Each call loads the file anew, so a second object sees only what was really written.
std::unique_ptr<juce::PropertiesFile> settingsAt (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (file, options);
}
} // namespace

TEST_F (VoiceInputPart, TheChosenInputIsSavedInTheAudioSettingsAndChosenWithoutThem)
{
    const auto file = folder.getChildFile ("audio-settings.xml");
    auto settings = settingsAt (file);
    {
        VoiceInput voice (needs ([&] { return settings.get(); }));
        EXPECT_EQ (voice.elegirEntradaDeAudio ("Virtual Mic"), "");
        EXPECT_EQ (voice.entradaDeAudioActual(), "Virtual Mic");
    }
    // The first settings object is still alive, so the value can't have come from the save its
    // destructor makes.
    EXPECT_EQ (settingsAt (file)->getValue ("vozEntrada"), "Virtual Mic");   // on disk, not only in memory

    // Before the settings are open the choice still holds for this run.
    VoiceInput early (needs ([] { return nullptr; }));
    EXPECT_EQ (early.elegirEntradaDeAudio ("Virtual Mic"), "");
    EXPECT_EQ (early.entradaDeAudioActual(), "Virtual Mic");
}

TEST_F (VoiceInputPart, AMicrophoneLostWhileListeningIsReportedOnceOnTheTick)
{
    VoiceInput voice (needs ([] { return nullptr; }));
    ASSERT_EQ (voice.elegirEntradaDeAudio ("Virtual Mic"), "");
    ASSERT_EQ (voice.abrirDispositivoDeVoz(), "");
    microfono->getCaptura().abrirMicrofono();
    // A tick while all is well must stay silent; otherwise the single event counted below could be
    // a false alarm.
    voice.alPasarElTick();
    EXPECT_TRUE (events.isEmpty());   // listening, nothing lost

    VirtualFaultScript::unplug ("Virtual Mic");
    // The loss shows up asynchronously, so the ticks wait until the capture has stopped listening.
    ASSERT_TRUE (pumpUntil ([&] { return ! microfono->getCaptura().escuchando.load(); }));
    voice.alPasarElTick();
    // The second tick finds the same loss already reported and must add nothing.
    voice.alPasarElTick();
    ASSERT_EQ (events.size(), 1);
    // The literal is split after \xb3 because the f of "fono" is a hex digit and would be read as
    // part of the escape.
    const auto error = juce::String::fromUTF8 ("el micr\xc3\xb3" "fono dej\xc3\xb3 de responder mientras escuchaba");
    EXPECT_EQ (events[0]["action"].toString(), "VOICE_LISTENING");
    EXPECT_FALSE ((bool) events[0]["escuchando"]);
    EXPECT_EQ (events[0]["error"].toString(), error);
    EXPECT_TRUE (log.contains ("[VOZ-MIC] " + error));
}
