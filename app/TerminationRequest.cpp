#include "app/TerminationRequest.h"

#include <csignal>

namespace
{
volatile std::sig_atomic_t terminationRequested = 0;

extern "C" void onTerminationSignal (int) { terminationRequested = 1; }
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
    if (terminationRequested == 0)
        return;
    terminationRequested = 0;
    if (onRequest)
        onRequest();
}
