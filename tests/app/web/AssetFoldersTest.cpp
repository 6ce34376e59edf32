#include "tests/support/TempFolder.h"
#include "storage/bundle/AssetFolders.h"

#include <gtest/gtest.h>

namespace
{
/** A packaged program beside a development checkout, each with its own asset folders. */
class AssetFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = uniqueTempFolder ("cx-assets");
        frontEnd = root.getChildFile ("app/Resources/frontend");
        program = root.getChildFile ("app/bin");
        program.createDirectory();
        frontEnd.createDirectory();
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File made (const juce::String& path)
    {
        const auto f = root.getChildFile (path);
        f.createDirectory();
        return f;
    }

    juce::File root, frontEnd, program;
};
} // namespace

TEST_F (AssetFolders, TheFolderBesideTheLoadedFrontEndComesFirstAndIsReadThroughIt)
{
    made ("app/Resources/frontend/clicks");
    made ("public/clicks");   // a checkout above the program does not win over the bundle
    const auto found = corvantix_bundle::findAssetDir ("clicks", frontEnd, program);
    EXPECT_EQ (found.carpeta, frontEnd.getChildFile ("clicks"));
    EXPECT_EQ (found.bundle, frontEnd);
    // each kind of asset is its own folder: the voice sets are not found where only clicks are
    EXPECT_FALSE (corvantix_bundle::findAssetDir ("cues-en", frontEnd, program).found());
}

TEST_F (AssetFolders, WithoutABundleTheCheckoutIsSearchedUpwards)
{
    struct Row { const char* made; const char* expected; const char* bundle; };
    const Row rows[] = {
        { "app/bin/public/cues", "app/bin/public/cues", "" },
        { "public/cues", "public/cues", "" },
        { "frontend/cues", "frontend/cues", "frontend" },
    };
    for (const auto& row : rows)
    {
        made (row.made);
        const auto found = corvantix_bundle::findAssetDir ("cues", frontEnd, program);
        EXPECT_EQ (found.carpeta, root.getChildFile (row.expected)) << row.made;
        EXPECT_EQ (found.bundle, juce::String (row.bundle).isEmpty() ? juce::File() : root.getChildFile (row.bundle)) << row.made;
        root.getChildFile (row.made).deleteRecursively();
    }
    // no front end at all (development): the same search
    made ("public/cues");
    EXPECT_EQ (corvantix_bundle::findAssetDir ("cues", juce::File(), program).carpeta, root.getChildFile ("public/cues"));
}

TEST_F (AssetFolders, TheSearchLooksAtTenFoldersAtMost)
{
    auto deep = root;
    for (int i = 0; i < 10; ++i)
        deep = deep.getChildFile ("d" + juce::String (i));
    deep.createDirectory();
    made ("d0/public/clicks");   // nine parents above "deep": found
    EXPECT_TRUE (corvantix_bundle::findAssetDir ("clicks", {}, deep).found());
    root.getChildFile ("d0/public").deleteRecursively();
    made ("public/clicks");      // ten parents above: out of reach
    const auto missing = corvantix_bundle::findAssetDir ("clicks", {}, deep);
    EXPECT_FALSE (missing.found());
    EXPECT_EQ (missing.bundle, juce::File());
}
