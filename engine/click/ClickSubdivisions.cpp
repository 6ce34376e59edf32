/*
 * Finds the eighth and sixteenth clicks that fall between an anchor and the first beat, by
 * extending the first beat interval one beat backwards.
 */
#include "engine/click/ClickSubdivisions.h"

#include <algorithm>

namespace corvantix::state
{
    SubdivisionesPrevias subdivisionesAntesDelPrimerGolpe (double firstBeat, double secondBeat, double anchor,
                                                          bool eighths, bool sixteenths, double tolerance) noexcept
    {
        SubdivisionesPrevias out;
        if (tolerance < 0.0)
            tolerance = 0.05;
        const double span = secondBeat - firstBeat;
        if ((! eighths && ! sixteenths) || ! (span > 0.0) || firstBeat <= anchor)
            return out;
        // Beats at 10.0 and 10.5 give 9.5. With the anchor at 9.7 and tolerance 0.05, the
        // sixteenth at 9.625 is dropped, while 9.75 and 9.875 stay.
        const double v = firstBeat - span;   // the virtual beat before the first one
        if (v > anchor + tolerance)
            return out;

        const struct { double at; int layer; bool on; } candidates[] = {
            { v + 0.25 * span, 3, sixteenths }, { v + 0.5 * span, 2, eighths }, { v + 0.75 * span, 3, sixteenths }
        };
        for (const auto& c : candidates)
        {
            if (! c.on || c.at < anchor - tolerance || c.at >= firstBeat)
                continue;
            // A candidate slightly early moves onto the anchor; a second one landing on the same
            // time is skipped.
            const double t = std::max (anchor, c.at);
            if (out.count > 0 && out.entries[(size_t) out.count - 1].time == t)
                continue;
            out.entries[(size_t) out.count++] = { t, c.layer };
        }
        return out;
    }
}
