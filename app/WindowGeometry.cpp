/*
 * Works out window sizes and positions with plain integer arithmetic, without touching a real
 * window. The first bounds come from fitting each axis's length and then centring it, while later
 * bounds are only shrunk and shifted into the work area.
 */
#include "app/WindowGeometry.h"

#include <algorithm>

namespace corvantix::window
{
namespace
{
// With 1000 available, 600 preferred and a minimum of 700 the result is 700; with 500 available it
// is 500, as the space wins over the minimum.
int fitLength (int available, int preferred, int minimum)
{
    const int w = std::max (1, available);
    return std::min (w, std::max (1, std::max (preferred, std::min (w, minimum))));
}

int centre (int start, int available, int length)
{
    const int w = std::max (1, available);
    const int lo = start, hi = start + w - length;
    // std::clamp requires lo <= hi, so a length beyond the space starts at the edge.
    if (hi < lo)
        return start;
    return std::clamp (start + (w - length) / 2, lo, hi);
}
} // namespace

Size effectiveMinimumSize (Size minimum, Rect workArea)
{
    return { std::min (minimum.width, std::max (1, workArea.width)), std::min (minimum.height, std::max (1, workArea.height)) };
}

Rect fitInitialBounds (Rect workArea, Size preferred, Size minimum)
{
    const int width = fitLength (workArea.width, preferred.width, minimum.width);
    const int height = fitLength (workArea.height, preferred.height, minimum.height);
    return { centre (workArea.x, workArea.width, width), centre (workArea.y, workArea.height, height), width, height };
}

Rect clampToWorkArea (Rect bounds, Rect workArea)
{
    const int width = std::min (bounds.width, workArea.width);
    const int height = std::min (bounds.height, workArea.height);
    const int x = std::clamp (bounds.x, workArea.x, std::max (workArea.x, workArea.x + workArea.width - width));
    const int y = std::clamp (bounds.y, workArea.y, std::max (workArea.y, workArea.y + workArea.height - height));
    return { x, y, width, height };
}

bool alRecibirDelArrastre (int event, bool leftButtonDown)
{
    return event != 0 || ! leftButtonDown;
}
} // namespace corvantix::window
