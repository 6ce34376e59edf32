#pragma once

#include "core/calls/ImportedSection.h"
#include "core/song/SectionTypes.h"
#include "core/song/TimeMaps.h"

#include <string>
#include <string_view>
#include <vector>

/** Sections from a DAW's marker or region list in CSV form: a "#,Name,Start,..." header and
    one line per marker with id, name and position. A position is bar.beat.fraction (two
    dots), turned into seconds through the tempo and metre (or metre map); seconds (one dot,
    "8.000"); or a clock time m:ss[.fff] / h:mm:ss[.fff]. An Audacity label track (start, end
    and label split at tabs) is read too. Names become canonical section names. Each section
    lasts until the next starts; the last lasts 8 s. Pure; time linear in the list.
*/
namespace corvantix::song
{
    struct MarkerList
    {
        ParsedSections sections;
        std::string error;   // why the whole list was refused; empty when it was read
    };

    /** A marker list as readMarkerList reads it, with each distinct name mapped once: the
        markers name their mapping by index instead of each holding copies of its texts. */
    struct MarkerTable
    {
        struct Marker
        {
            double startTime = 0.0;
            double duration = 0.0;
            std::size_t name = 0;   // into names
        };
        std::vector<SectionTypeMapping> names;
        std::vector<Marker> markers;
        std::string error;   // why the whole list was refused; empty when it was read
    };

    MarkerTable readMarkerTable (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                 const timing::TimeSignatureMap& timeSignatureMap);

    /** Sorted by start time; a bpm of 0 or below gives none. Unusable lines are skipped, but a
        list whose lines are all unusable, or that gives positions as h:m:s:frames, is refused
        with a reason and no sections. */
    MarkerList readMarkerList (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                               const timing::TimeSignatureMap& timeSignatureMap);

    /** The sections of readMarkerList, none when it refused the list. */
    ParsedSections parseCSVSections (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                     const timing::TimeSignatureMap& timeSignatureMap);

    /** "#", optional blanks, a comma, and "name" somewhere in it (any case). */
    bool isHeaderLine (std::string_view line);
}
