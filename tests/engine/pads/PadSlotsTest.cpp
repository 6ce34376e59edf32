/*
 * Loads a real encoded pad through PadSlots under different values of an environment variable and
 * checks whether it gets attached. The fixture writes the pad and sets the variable before the
 * test body builds PadSlots, and removes both afterwards. With the cushion off the slot ends up
 * empty and the file unused, without an event or a failure mark.
 */
#include "media/ContenedorOpus.h"
#include "engine/pads/PadSlots.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestPump.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Two seconds of a quiet stereo tone in the pad container. */
bool writePad (const juce::File& f)
{
    std::vector<float> pcm ((size_t) 96000 * 2, 0.0f);
    // Samples are interleaved, so i / 2 is the frame and both channels carry the same value.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.1f * (float) std::sin ((double) (i / 2) * 0.05);
    const auto bytes = corvantix::audio::escribirContenedor (corvantix::audio::codificarOpus (pcm, 2, 96000));
    return f.replaceWithData (bytes.data(), bytes.size());
}

struct Switch { const char* value; bool on; };
class PadCushionSwitch : public ::testing::TestWithParam<Switch>
{
protected:
    void SetUp() override
    {
        folder = uniqueTempFolder ("pad-slots");
        folder.createDirectory();
        pad = folder.getChildFile ("p.cxop");
        ASSERT_TRUE (writePad (pad));
        // A null value stands for the variable being absent, which counts as on.
        if (GetParam().value != nullptr)
            setenv ("CORVANTIX_PAD_COLCHON", GetParam().value, 1);
        else
            unsetenv ("CORVANTIX_PAD_COLCHON");
    }
    void TearDown() override
    {
        // The variable belongs to the whole process, so a leftover would reach later tests.
        unsetenv ("CORVANTIX_PAD_COLCHON");
        folder.deleteRecursively();
    }
    juce::File folder, pad;
};
} // namespace

TEST_P (PadCushionSwitch, WithTheCushionOffNoPadPlaysAndNothingIsReported)
{
    int events = 0;
    corvantix::pads::PadSlots::Entorno e;
    e.emit = [&events] (const juce::var&) { ++events; };
    corvantix::pads::PadSlots pads (std::move (e));
    EXPECT_EQ (pads.cushionEnabled(), GetParam().on);

    pads.updatePad (1, true, pad.getFullPathName(), 0.0f, 0.05f, {});
    EXPECT_EQ (pads.currentPadFile (1), pad.getFullPathName());
    // Attached, or the load handled and the slot emptied.
    ASSERT_TRUE (pumpUntil ([&] { return pads.hasPad (1) || pads.currentPadFile (1).isEmpty(); }));
    EXPECT_EQ (pads.hasPad (1), GetParam().on);
    // -1 means that there is no entry for the file at all.
    EXPECT_EQ (pads.usesOf (pad.getFullPathName()), GetParam().on ? 1 : -1);
    EXPECT_FALSE (pads.isFailed (pad.getFullPathName()));
    // Leaves time for an event sent late to be counted.
    pumpFor (50);
    EXPECT_EQ (events, 0);
}

// A std::string can't be built from a null pointer, so the unset case gets a name of its own.
INSTANTIATE_TEST_SUITE_P (Values, PadCushionSwitch,
                          ::testing::Values (Switch { "0", false }, Switch { "off", false }, Switch { "1", true }, Switch { "2", true },
                                             Switch { nullptr, true }),
                          [] (const auto& p) { return p.param.value == nullptr ? std::string ("unset") : "set_to_" + std::string (p.param.value); });
