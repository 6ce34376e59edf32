#pragma once

namespace corvantix::window
{
struct Size { int width = 0, height = 0; bool operator== (const Size&) const = default; };
struct Rect { int x = 0, y = 0, width = 0, height = 0; bool operator== (const Rect&) const = default; };

/** The minimum, shrunk so it never exceeds the work area. */
Size effectiveMinimumSize (Size minimum, Rect workArea);
/** The preferred size raised to the minimum but kept inside the work area, centred. */
Rect fitInitialBounds (Rect workArea, Size preferred, Size minimum);
Rect clampToWorkArea (Rect bounds, Rect workArea);
/** True when a window drag must end: event 0 is a move, which ends once the button is up. */
bool alRecibirDelArrastre (int event, bool leftButtonDown);
} // namespace corvantix::window
