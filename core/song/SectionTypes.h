#pragma once

#include <string>
#include <string_view>

/** Free marker names ("Verse 2", "CORO x2", "Segundo coro", "Count in", "Refrão") turned
    into the program's canonical section names, keeping a section number and dropping
    repetition marks. Spanish, English and Portuguese words and the usual abbreviations.
    Pure, any thread.
*/
namespace corvantix::song
{
    struct SectionTypeMapping
    {
        std::string type;        // the canonical name, with its number for numbered kinds
        std::string cleanName;   // the name to show; the same text
        bool operator== (const SectionTypeMapping&) const = default;
    };

    /** Unrecognised names give "Tag 1"; an empty or all-blank name comes back unchanged. */
    SectionTypeMapping mapMarkerToSectionType (std::string_view name);
}
