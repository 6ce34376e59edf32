// Two plain messages of the console, each sent as console/*.js sends it: the page's note for the
// program's log (console.js note) and the practice switch, which starts the engine when the
// program stands by (tempo.js togglePractice).
#include "tests/app/LibraryTestSupport.h"
#include "platform/linux/audio/VirtualAudioDevice.h"

#include <mutex>

namespace pagenote
{
namespace
{
/** Keeps every line the program writes to its log. */
class KeptLog : public juce::Logger
{
public:
    bool has (const juce::String& line) const
    {
        const std::scoped_lock l (lock);
        return std::find (lines.begin(), lines.end(), line) != lines.end();
    }

private:
    void logMessage (const juce::String& message) override
    {
        const std::scoped_lock l (lock);
        lines.push_back (message);
    }
    mutable std::mutex lock;
    std::vector<juce::String> lines;
};

/** The program's log is kept from before it starts until it has ended: the logger is swapped
    while no thread of the program can write to it. */
class PageNoteAndPracticeSwitch : public LibraryPage
{
protected:
    void SetUp() override
    {
        before = juce::Logger::getCurrentLogger();
        juce::Logger::setCurrentLogger (&log);
        LibraryPage::SetUp();
    }

    void TearDown() override
    {
        LibraryPage::TearDown();
        juce::Logger::setCurrentLogger (before);
    }

    KeptLog log;
    juce::Logger* before = nullptr;
};
} // namespace

TEST_F (PageNoteAndPracticeSwitch, ThePagesNoteIsWrittenToTheProgramsLogAsItCame)
{
    // What the console notes as it works, a note with text from a song's name among them.
    for (const auto& note : { juce::String ("console: play"), juce::String::fromUTF8 ("console: loaded Canci\xc3\xb3n \"uno\" / 2"), juce::String ("console: ") })
    {
        send ("FRONTEND_LOG", { { "message", note } });
        EXPECT_TRUE (pumpUntil ([&] { return log.has ("[FRONTEND] " + note); }, 5000)) << note;
    }
    EXPECT_TRUE (events ("BRIDGE_ERROR").empty());
}

TEST_F (PageNoteAndPracticeSwitch, ThePracticeSwitchStartsTheEngineOfAProgramStandingBy)
{
    // On standby ("charts"): no engine yet. The practice switch starts it on the chosen output.
    ASSERT_TRUE (maintest::saveVirtual8Setup (48000, 256));
    pumpFor (50);
    ASSERT_FALSE (main->isEngineLaunched());
    EXPECT_TRUE (events ("BACKEND_READY").empty());
    send ("ENCENDER_MOTOR_DE_PRACTICA");
    ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }, 30000)) << "the engine starts";
    EXPECT_TRUE (main->isEngineLaunched());
    EXPECT_TRUE (pumpUntil ([&] { return ! events ("BACKEND_READY").empty(); }, 5000)) << "and the page hears it is ready";
    auto* device = corvantix::platform::VirtualAudioDevice::getOpened ("Virtual 8");
    ASSERT_NE (device, nullptr) << "on the output the person chose";
    EXPECT_TRUE (device->isOpen());
    // A second press finds it running and starts nothing more.
    send ("ENCENDER_MOTOR_DE_PRACTICA");
    pumpFor (50);
    EXPECT_TRUE (main->getAudioEngine().isEngineReady());
    EXPECT_EQ (events ("BACKEND_READY").size(), 1u);
}

} // namespace pagenote
