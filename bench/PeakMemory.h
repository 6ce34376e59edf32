#pragma once

#include <fstream>
#include <string>

// Peak resident memory of one run of the work, from the kernel's own counters: the high-water
// mark is reset before the work and read after it, less what was resident before.
namespace benchmem
{
    inline long statusKilobytes (const char* field)
    {
        std::ifstream f ("/proc/self/status");
        for (std::string line; std::getline (f, line);)
            if (line.rfind (field, 0) == 0)
                return std::stol (line.substr (std::string (field).size()));
        return 0;
    }

    /** Starts a measurement: the high-water mark drops to what is resident now. */
    inline long startPeak()
    {
        std::ofstream ("/proc/self/clear_refs") << "5";
        return statusKilobytes ("VmRSS:");
    }

    /** Bytes the peak grew by since startPeak returned `residentKb`. */
    inline double peakGrowthBytes (long residentKb) { return (double) (statusKilobytes ("VmHWM:") - residentKb) * 1024.0; }
}
