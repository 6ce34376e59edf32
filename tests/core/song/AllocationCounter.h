#pragma once

namespace corvantix::testing
{
    /** Heap allocations made through operator new in this test program so far. */
    long allocationCount() noexcept;
}
