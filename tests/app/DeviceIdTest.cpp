// This installation's id: read from "device-id" as written, made once when there is none, and
// the same for the whole run whatever happens to the file.
#include "tests/support/TempFolder.h"
#include "storage/DeviceId.h"
#include "storage/StorageRoot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Tests the shape only: 36 characters, lower-case hex digits and dashes, with dashes at indexes 8,
// 13, 18 and 23. The length is tested first, so the indexed reads stay inside the string.
bool isDashedUuid (const juce::String& s)
{
    return s.length() == 36 && s.containsOnly ("0123456789abcdef-") && s[8] == '-' && s[13] == '-' && s[18] == '-' && s[23] == '-';
}
}

TEST (DeviceId, TheFileIsReadTrimmedAndABlankOneIsReplaced)
{
    const auto folder = uniqueTempFolder ("cx-device-id");
    ASSERT_TRUE (folder.createDirectory());
    struct Row { const char* name; const char* content; const char* id; };   // id nullptr: a new one
    const Row rows[] = {
        { "as written", "2f1c-a", "2f1c-a" },
        { "a line end", "2f1c-a\n", "2f1c-a" },
        { "a Windows line end and blanks", "  2f1c-a \r\n", "2f1c-a" },
        { "empty", "", nullptr },
        { "only blank lines", "\n \t\r\n", nullptr },
        { "missing", nullptr, nullptr },
    };
    int n = 0;
    for (const auto& row : rows)
    {
        // Each row gets a folder of its own (case1, case2, ...), so no row finds an id left by the
        // one before. For the "missing" row not even that folder exists, and the id still has to
        // end up in the file.
        const auto file = folder.getChildFile ("case" + juce::String (++n)).getChildFile ("device-id");
        if (row.content != nullptr)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            // Written as raw bytes, so line ends and blanks reach the disk exactly as listed; the
            // comparison with row.content below depends on that.
            ASSERT_TRUE (file.replaceWithData (row.content, std::strlen (row.content)));
        }
        const auto id = corvantix::deviceIdIn (file);
        if (row.id != nullptr)
        {
            EXPECT_EQ (id, row.id) << row.name;
            EXPECT_EQ (file.loadFileAsString(), row.content) << row.name << ": a good file is left as it is";
            continue;
        }
        EXPECT_TRUE (isDashedUuid (id)) << row.name << ": " << id;
        EXPECT_EQ (file.loadFileAsString(), id) << row.name << ": the new id is kept";
        EXPECT_EQ (corvantix::deviceIdIn (file), id) << row.name << ": and read back";
    }
    folder.deleteRecursively();
}

TEST (DeviceId, OneIdForTheWholeRunEvenWhenItsFileGoes)
{
    const auto first = corvantix::getOrCreateDeviceId();
    ASSERT_FALSE (first.isEmpty());
    const auto file = corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("device-id");
    ASSERT_TRUE (file.existsAsFile());
    ASSERT_TRUE (file.deleteFile());
    EXPECT_EQ (corvantix::getOrCreateDeviceId(), first);
    // The first call after the deletion could have passed by writing a new file with the same id.
    // A different id on disk shows that the answer comes from memory and not from the file.
    ASSERT_TRUE (file.replaceWithText ("another-id\n"));
    EXPECT_EQ (corvantix::getOrCreateDeviceId(), first);
    file.deleteFile();
}
