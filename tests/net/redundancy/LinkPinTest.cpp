#include "net/redundancy/LinkPin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace corvantix::redundancy;

TEST (PinDelEnlace, KeepsItsOwnKeyPinsTheFirstPeerAndTellsAnotherKeyApart)
{
    const auto dir = std::filesystem::temp_directory_path() / ("corvantix-linkpin-" + std::to_string (::getpid()));
    std::filesystem::remove_all (dir);
    const juce::File file ((dir / "sub" / "redundancy-link.json").string());
    const auto peer = nuevoParDeEnlace(), other = nuevoParDeEnlace();
    Key own {};
    {
        PinDelEnlace pin (file);
        own = pin.parPropio().publica;
        EXPECT_EQ (pin.parPropio().publica, own);                    // drawn once
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (std::filesystem::status (file.getFullPathName().toStdString()).permissions() & std::filesystem::perms::all,
                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ (pin.juzgar (peer.publica), PinDelEnlace::Juicio::primeraVez);
        EXPECT_TRUE (pin.fijar (peer.publica));
    }
    // Another run of the program reads the same.
    PinDelEnlace again (file);
    EXPECT_EQ (again.parPropio().publica, own);
    EXPECT_EQ (again.juzgar (peer.publica), PinDelEnlace::Juicio::conocido);
    EXPECT_EQ (again.juzgar (other.publica), PinDelEnlace::Juicio::distinto);
    ASSERT_TRUE (again.fijado().has_value());
    EXPECT_EQ (*again.fijado(), peer.publica);
    EXPECT_EQ (huellaDeClave (peer.publica).size(), 19u);
    EXPECT_NE (huellaDeClave (peer.publica), huellaDeClave (other.publica));

    // A damaged file is a machine that never paired: a new key, nothing pinned.
    file.replaceWithText ("{not json");
    PinDelEnlace damaged (file);
    EXPECT_EQ (damaged.juzgar (peer.publica), PinDelEnlace::Juicio::primeraVez);
    EXPECT_NE (damaged.parPropio().publica, own);
    // Without a file nothing is kept.
    PinDelEnlace none { juce::File() };
    EXPECT_NE (none.parPropio().publica, Key {});
    EXPECT_FALSE (none.fijar (peer.publica));
    EXPECT_EQ (none.juzgar (peer.publica), PinDelEnlace::Juicio::conocido);   // until the program ends
    std::filesystem::remove_all (dir);
}
