// The microphone as the voice commands use it: the virtual microphone plays a phrase spoken
// by espeak-ng, the capture callback queues it at the device's rate and the reader gets it at
// 16 kHz; the grace before closing, the choice of input and a device lost mid-command.
#include "tests/voice/VoiceTestSupport.h"
#include "tests/support/TestPump.h"

#include "platform/linux/audio/VirtualAudioDevice.h"
#include "platform/linux/audio/VirtualFaultScript.h"
#include "voice/VoiceInputDevice.h"

#include <gtest/gtest.h>

using corvantix::platform::VirtualAudioDevice;
using corvantix::platform::VirtualFaultScript;

namespace
{
// Gives each test a fresh VoiceInputDevice whose virtual microphone plays a synthesised phrase.
// The virtual device's settings and faults are static, so they outlive the fixture object and have
// to be undone after each test.
class VoiceCapture : public ::testing::Test
{
protected:
    // The environment variable, the pace and the microphone's WAV are in place before the
    // VoiceInputDevice is built. If the phrase cannot be synthesised, the skip leaves SetUp early
    // with device still null; TearDown runs all the same and copes with that.
    void SetUp() override
    {
        ::setenv ("CORVANTIX_AUDIO_DEVICE", "virtual", 1);
        // With this pace the tests push blocks through themselves with step(), so sample counts
        // can be compared exactly.
        VirtualAudioDevice::setDefaultPace (VirtualAudioDevice::Pace::stepped);
        folder = uniqueTempFolder ("cx-voice-capture");
        wav = folder.getChildFile ("frase.wav");
        if (! voicetest::speak ("siguiente canción", wav))
            GTEST_SKIP() << "espeak-ng is not available";
        VirtualAudioDevice::setMicrophoneWav (wav);
        device = std::make_unique<VoiceInputDevice> ([this] (const juce::String& line) { log.add (line); });
    }

    void TearDown() override
    {
        // The device goes first, while the microphone file and the fault script it may be using
        // still exist.
        device.reset();
        VirtualFaultScript::reset();
        VirtualAudioDevice::setMicrophoneWav ({});
        folder.deleteRecursively();
    }

    // Looked up afresh at each call instead of being kept; the tests that step it assert after
    // abrir() that it is not null.
    VirtualAudioDevice* mic() { return VirtualAudioDevice::getOpened ("Virtual Mic"); }

    juce::File folder, wav;
    juce::StringArray log;
    // Declared after log, which its logging lambda writes to, so it is also destroyed before log.
    std::unique_ptr<VoiceInputDevice> device;
};
} // namespace

TEST_F (VoiceCapture, TheChosenMicrophoneReachesTheReaderAt16kHz)
{
    EXPECT_TRUE (device->listarEntradas().contains ("Virtual Mic"));
    EXPECT_EQ (device->tipoDeDriver(), "Virtual");
    // Chosen while closed: only remembered, applied at the open.
    EXPECT_EQ (device->elegirEntrada ("Virtual Mic"), "");
    EXPECT_EQ (device->entradaActual(), "Virtual Mic");
    // An empty string means success and any other text is the error, here and for elegirEntrada().
    ASSERT_EQ (device->abrir(), "");
    ASSERT_NE (mic(), nullptr);
    EXPECT_EQ (device->entradaActual(), "Virtual Mic");
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("[VOZ-MIC] dispositivo ABIERTO: Virtual Mic"));

    auto& capture = device->getCaptura();
    const auto rate = mic()->getCurrentSampleRate();
    const auto block = mic()->getCurrentBufferSizeSamples();
    mic()->step (10);
    EXPECT_EQ (capture.getCola().disponible(), 0u);   // not listening: nothing queued

    capture.abrirMicrofono();
    // Rounded up to whole blocks so that at least 1.5 s is played: at 48,000 Hz with blocks of
    // 512, 140.6 becomes 141 blocks, or 72,192 samples.
    const int blocks = (int) std::ceil (1.5 * rate / block);
    ASSERT_EQ (mic()->step (blocks), blocks);
    EXPECT_EQ (capture.muestrasCapturadas.load(), (std::uint64_t) (blocks * block));
    EXPECT_GT (capture.picoMaximo.load(), 0.05f);

    std::vector<float> out (4000);
    size_t total = 0;
    float peak = 0;
    // Drains the queue in pieces of at most 4,000 samples until a call gives 0; no block is
    // stepped meanwhile, so the amount is fixed.
    while (const auto n = capture.leerParaReconocedor (out.data(), out.size()))
    {
        ASSERT_LE (n, out.size());
        for (size_t i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (out[i]));
        total += n;
    }
    const auto expected = (double) (blocks * block) * 16000.0 / rate;
    // The total is not exact because the converter holds back an output whose right-hand neighbour
    // has not arrived. The 72,192 samples of the example above should give about 24,064.
    EXPECT_NEAR ((double) total, expected, 4.0);
    EXPECT_GT (peak, 0.05f);
}

TEST_F (VoiceCapture, TheGraceKeepsTheDeviceOpenWhileListeningAndClosesItAfter)
{
    ASSERT_EQ (device->abrir(), "");
    device->getCaptura().abrirMicrofono();
    // Does not close at once but arms a close for later; getCierreEn() gives its due time, and 0
    // means none is armed.
    device->cerrar (false);
    const auto due = device->getCierreEn();
    ASSERT_NE (due, 0u);
    // The time is passed in, so the test steps past the grace without waiting for it.
    device->alPasarElTick (due + 1);
    EXPECT_TRUE (device->estaAbierto());   // still listening: pushed 10 s further
    EXPECT_GE (device->getCierreEn(), due + 1 + VoiceInputDevice::graciaMs);

    // Opening again within the grace reuses the device and clears the close.
    EXPECT_EQ (device->abrir(), "");
    EXPECT_EQ (device->getCierreEn(), 0u);

    // Ends the listening directly, as the tick puts the close off for as long as this flag is set.
    device->getCaptura().escuchando = false;
    device->armarCierreDiferido();
    device->alPasarElTick (device->getCierreEn() + 1);
    EXPECT_FALSE (device->estaAbierto());
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("[VOZ-MIC] dispositivo CERRADO (gracia de 10 s vencida)"));
    // The flag was already false when the device stopped, so marcarPerdidaSiEscuchaba() had
    // nothing to mark.
    EXPECT_FALSE (device->getCaptura().tomarPerdidaDelDispositivo());   // our own close is no loss

    device->armarCierreDiferido();
    EXPECT_EQ (device->getCierreEn(), 0u);   // closed: nothing to arm
}

TEST_F (VoiceCapture, AMicrophoneUnpluggedWhileListeningEndsTheListeningAsALoss)
{
    ASSERT_EQ (device->elegirEntrada ("Virtual Mic"), "");
    ASSERT_EQ (device->abrir(), "");
    device->getCaptura().abrirMicrofono();
    ASSERT_NE (mic(), nullptr);
    mic()->step (4);
    VirtualFaultScript::unplug ("Virtual Mic");
    pumpFor (50);
    // The stop or error callback clears the flag through marcarPerdidaSiEscuchaba(), which records
    // the loss in the same step.
    EXPECT_FALSE (device->getCaptura().escuchando.load());
    EXPECT_TRUE (device->getCaptura().tomarPerdidaDelDispositivo());
    EXPECT_FALSE (device->getCaptura().tomarPerdidaDelDispositivo());   // reported once
}

TEST_F (VoiceCapture, NoInputThatOpensGivesTheErrorAndAChosenInputThatFailsFallsBack)
{
    // Both inputs have to fail, or the fallback to the default microphone would hide the error.
    for (const char* name : { "Virtual Stereo", "Virtual Mic" })
        VirtualFaultScript::setOpenFailure (name, "busy");
    const auto error = device->abrir();
    EXPECT_NE (error, "");
    EXPECT_FALSE (device->estaAbierto());
    EXPECT_TRUE (log.joinIntoString ("\n").contains (juce::String::fromUTF8 ("[VOZ-MIC] dispositivo NO abri\xc3\xb3: ")));

    VirtualFaultScript::reset();
    VirtualFaultScript::setOpenFailure ("Virtual Mic", "busy");
    // The result is not checked because the device is closed: the choice is only stored, and the
    // failure shows up in abrir().
    device->elegirEntrada ("Virtual Mic");
    EXPECT_EQ (device->abrir(), "");   // the default microphone takes over
    EXPECT_TRUE (device->estaAbierto());
    // The text stops just before the accented letter, which keeps the literal plain ASCII.
    EXPECT_TRUE (log.joinIntoString ("\n").contains ("la entrada elegida no abri"));
    EXPECT_NE (device->elegirEntrada ("Virtual Mic"), "");   // open now: the error comes back
}
