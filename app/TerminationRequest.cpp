#include "app/TerminationRequest.h"

#include <atomic>
#include <csignal>

namespace
{
// The signal may land on any of the process's threads (the audio driver's among them), not only
// the one whose timer reads it: a lock-free atomic, which a handler may also store to.
std::atomic<int> terminationRequested { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal (int) { terminationRequested.store (1, std::memory_order_release); }
} // namespace

TerminationRequest::TerminationRequest (std::function<void()> callback) : onRequest (std::move (callback))
{
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    startTimer (100);
}

TerminationRequest::~TerminationRequest()
{
    stopTimer();
    std::signal (SIGTERM, SIG_DFL);
}

void TerminationRequest::timerCallback()
{
    if (terminationRequested.exchange (0, std::memory_order_acq_rel) == 0)
        return;
    if (onRequest)
        onRequest();
}
