/*
 * Checks the reader of memory fields on a fixed text, then three figures of the running machine.
 * The fixed text allows exact values; the live figures change from run to run, so they are held
 * only to signs and to the machine's total.
 */
#include "platform/linux/SystemServices.h"

#include <gtest/gtest.h>

using namespace corvantix::mac;

namespace
{
// Lines as /proc/meminfo and /proc/self/status write them, with the traps: a field whose
// name is a prefix of another, a value without unit, a malformed value.
const std::string fixture = "MemTotal:       16318480 kB\n"
                            "MemFree:         1020304 kB\n"
                            "MemAvailable:    9876543 kB\n"
                            "MemAvailableX:        12 kB\n"
                            "HugePages_Total:       4\n"
                            "VmRSS:\t  123456 kB\n"
                            "Broken:        abc kB\n"
                            "Strange:        12 MB\n";
} // namespace

TEST (MemInfo, ReadsFieldsInBytesAndRefusesWhatItCannotRead)
{
    struct Row { const char* field; int64_t expected; };
    // A kB value comes back in bytes, 16318480 kB as 16710123520, while HugePages_Total has no
    // unit and stays 4. "MemAvail" only begins two of the names, so it counts as missing.
    for (const auto& r : { Row { "MemTotal", 16318480LL * 1024 }, Row { "MemAvailable", 9876543LL * 1024 },
                           Row { "VmRSS", 123456LL * 1024 }, Row { "HugePages_Total", 4 }, Row { "MemAvail", -1 },
                           Row { "Broken", -1 }, Row { "Strange", -1 }, Row { "Missing", -1 } })
        EXPECT_EQ (leerCampoDeMemInfo (fixture, r.field), r.expected) << r.field;

    // No text means no field: -1, not a size of 0.
    EXPECT_EQ (leerCampoDeMemInfo ("", "MemAvailable"), -1);
}

TEST (MemInfo, TheMachineAndProcessFiguresAreSane)
{
    const auto total = memoriaTotalBytes();
    const auto available = memoriaDisponibleBytes();
    const auto resident = memoriaDelProcesoBytes();
    EXPECT_GT (total, 0);
    EXPECT_GT (available, 0);
    EXPECT_LE (available, total);
    EXPECT_GT (resident, 0);
    EXPECT_LT (resident, total);
}
