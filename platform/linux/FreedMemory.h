#pragma once

// Memory a freed song leaves behind. glibc keeps a freed block for later unless it was mapped
// on its own, and by default raises the size that gets its own mapping each time such a block
// is freed: after the first songs, buffers of up to 32 MiB come from the heap, where one small
// block still in use above them keeps their pages resident. Hours of the same songs then hold
// far more memory than any one of them needs.
namespace corvantix::memory
{
/** Once per process, before songs load: every block of 1 MiB or more gets a mapping of its own
    (and goes back to the system whole when freed), at a fixed size the allocator no longer raises. */
void returnLargeBlocksToTheSystem() noexcept;

/** Gives the free pages the heaps still hold back to the system. Walks every heap under its
    lock: never on the audio thread, and off the message thread once a song is let go. */
void trimFreedMemory() noexcept;
} // namespace corvantix::memory
