#pragma once

#include <atomic>
#include <cstdint>

/** Process-wide download counters: the download worker keeps them, the metrics snapshot reads
    them. Atomics, so the worker's threads and the message thread never race on them. */
namespace corvantix::dlstats
{
inline std::atomic<int> activos { 0 };                  // downloads in progress
inline std::atomic<std::int64_t> bytesTotal { 0 };      // bytes read by downloads since start
inline std::atomic<std::int64_t> lecturasTotal { 0 };   // network reads since start
inline std::atomic<std::int64_t> eventosTotal { 0 };    // progress events sent since start
inline std::atomic<std::int64_t> lecturaPromB { 0 };    // average read size of the last finished download
inline std::atomic<std::int64_t> lecturaMinB { 0 };     // smallest read size of the last finished download
}
