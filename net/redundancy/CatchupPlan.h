#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How this machine catches up with what its peer offers: which files to fetch from the peer's
// library server, from which byte and how many, and whether each answer fits the plan.
namespace corvantix::redundancy
{
struct ContentItem { std::string hash; int64_t size = 0; };
struct LocalState { std::string hash; int64_t bytes = 0; };
struct CatchupRequest { std::string hash; int64_t offset = 0; int64_t length = 0; };
struct ResponseCheck { int status = 0; int64_t contentLength = -1; int64_t rangeStart = 0; };

std::vector<CatchupRequest> planCatchup (const std::vector<ContentItem>& offered, const std::vector<std::string>& wanted,
                                         const std::vector<LocalState>& local);
int64_t bytesDelPlan (const std::vector<CatchupRequest>& plan);
/** 0 fits; 1 failed answer; 2 the range was ignored; 3 wrong range; 4 wrong size. */
int verificarRespuesta (const CatchupRequest& request, const ResponseCheck& check);
} // namespace corvantix::redundancy
