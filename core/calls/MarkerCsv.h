#pragma once

#include "core/calls/ImportedSection.h"
#include "core/song/TimeMaps.h"

#include <string_view>

/** Sections from a DAW's marker or region list in CSV form: a "#,Name,Start,..." header and
    one line per marker with id, name and position. A position is bar.beat[.fraction],
    turned into seconds through the tempo and metre (or metre map), or a clock time
    m:ss[.fff] / h:mm:ss[.fff] taken as it stands. Names become canonical section names.
    Each section lasts until the next starts; the last lasts 8 s. Pure.
*/
namespace corvantix::song
{
    /** Sorted by start time; a bpm of 0 or below gives none. Unusable lines are skipped. */
    ParsedSections parseCSVSections (std::string_view csvText, double bpm, timing::TimeSignature timeSignature,
                                     const timing::TimeSignatureMap& timeSignatureMap);

    /** "#", optional blanks, a comma, and "name" somewhere in it (any case). */
    bool isHeaderLine (std::string_view line);
}
