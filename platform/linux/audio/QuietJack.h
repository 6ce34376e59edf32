#pragma once

namespace corvantix::platform
{
/** Before the JACK device type first scans: the program never starts a JACK server of its own
    and the JACK library's own messages ("jack server is not running ...") stay off the
    terminal. Safe to call more than once; does nothing without the library. */
void quietenJack();

/** How many messages of the JACK library were dropped (tests). */
int droppedJackMessages();
} // namespace corvantix::platform
