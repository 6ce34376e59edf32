/*
 * Turns small JSON texts into export requests with parseExportRequest and checks what is kept,
 * dropped or defaulted, then checks the path resolveExportTarget makes from a folder and a file
 * name. The tests share no state beyond the json helper, so they can run in any order.
 */
#include "engine/export/ExportRequest.h"

#include <gtest/gtest.h>

using namespace corvantix::mixexport;

namespace
{
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }
} // namespace

TEST (ExportRequest, PlanStepsAreKeptOnlyWhenPlayable)
{
    const auto r = parseExportRequest (json (R"({"renderPlan": [
        {"sourceStart": 10, "sourceEnd": 12},
        {"kind": "click", "bpm": 120, "numerator": 4, "denominator": 4, "durationSec": 8},
        {"kind": "click", "bpm": 120, "numerator": 4, "denominator": 1, "durationSec": 8},
        {"kind": "click", "bpm": 0, "numerator": 4, "denominator": 4, "durationSec": 8},
        {"kind": "Click", "bpm": 120, "numerator": 4, "denominator": 4, "durationSec": 8},
        {"kind": "loop", "sourceStart": 5, "sourceEnd": 9, "aviso": null},
        7,
        {"kind": "click", "bpm": 90, "numerator": 3, "denominator": 4, "durationSec": 4, "bars": 0,
         "contenido": {"automation": [{"id": "a", "actions": [{"targetId": "t1"}]},
                                      {"id": "b", "actions": [{"targetId": "t1", "control": "volume", "value": "0.5"}]}],
                       "indications": [{"indicationId": ""}, {"indicationId": "i1", "offsetBars": 1}]}}
    ]})"));
    // Of the eight entries, the first, second, sixth and eighth stay. A denominator of 1, a bpm of
    // 0 and a bare number are dropped, and so is "Click": the kind is matched by case, and the
    // entry has no source range to play instead.
    ASSERT_EQ (r.job.steps.size(), 4u);
    EXPECT_EQ (r.job.steps[0].durationSec, 2.0);
    EXPECT_EQ (r.job.steps[0].entryIndex, -1);
    EXPECT_EQ (r.job.steps[1].kind, 1);
    EXPECT_EQ (r.job.steps[2].kind, 0);
    EXPECT_EQ (r.job.steps[2].durationSec, 4.0);
    EXPECT_TRUE (r.job.steps[2].hasGuide);
    // An explicit null counts as no aviso at all.
    EXPECT_FALSE (r.job.steps[2].aviso.present);
    const auto& box = r.job.steps[3];
    // Cue "a" goes because its one action has neither control nor value; the indication with an
    // empty id goes too.
    ASSERT_EQ (box.automation.size(), 1u);
    EXPECT_EQ (std::get<std::string> (box.automation[0].actions[0].value), "0.5");
    ASSERT_EQ (box.indications.size(), 1u);
    EXPECT_EQ (box.indications[0].offsetBars, 1);
}

TEST (ExportRequest, AutomationTextAndBase64Twins)
{
    const auto bad = parseExportRequest (json (R"({"automationJson": "{"})"));
    EXPECT_FALSE (bad.job.automation.enabled);
    EXPECT_FALSE (bad.automationError.isEmpty());

    // Text that parses but is not an object still enables automation, with no cues; only the
    // unparsable text above reports an error.
    const auto arrayText = parseExportRequest (json (R"({"automationJson": "[1, 2]"})"));
    EXPECT_TRUE (arrayText.job.automation.enabled);
    EXPECT_TRUE (arrayText.job.automation.cues.empty());

    const auto mapped = parseExportRequest (json (R"({"automationJson": "{\"trackIdMap\": {\"a\": \"t1\", \"b\": 3}}"})"));
    ASSERT_EQ (mapped.job.automation.trackIdMap.size(), 1u);
    EXPECT_EQ (mapped.job.automation.trackIdMap.at ("a"), "t1");

    // A Base64 twin wins over the plain field when it decodes, as for folder; when it does not, as
    // for filename, the plain text stands.
    const auto twins = parseExportRequest (json (R"({"filename": "plain.wav", "filenameB64": "@@", "folder": "x", "folderB64": "TXVzaWMvQg=="})"));
    EXPECT_EQ (twins.filename, "plain.wav");
    EXPECT_EQ (twins.folder, "Music/B");
}

TEST (ExportRequest, TargetsStayInsideTheirFolder)
{
    // Absolute folders are used as given, while relative ones land under music or root, ignoring
    // case and accepting backslashes. The name is cut to its last component, and ".." becomes
    // "export".
    const juce::File music ("/home/u/Music"), root ("/home/u/Music/Corvantix");
    struct Row { const char* folder; const char* name; const char* expected; };
    for (const auto& r : { Row { "/abs/dir", "a.wav", "/abs/dir/a.wav" },
                           Row { "music/corvantix/Mixes", "a.mp3", "/home/u/Music/Corvantix/Mixes/a.mp3" },
                           Row { "Music\\Mixes", "a.mp3", "/home/u/Music/Mixes/a.mp3" },
                           Row { "", "a.wav", "/home/u/Music/a.wav" },
                           Row { "/abs/dir", "../../etc/passwd", "/abs/dir/passwd" },
                           Row { "/abs/dir", "..", "/abs/dir/export" } })
        EXPECT_EQ (resolveExportTarget (r.folder, r.name, music, root).getFullPathName(), r.expected) << r.folder << " " << r.name;
}
