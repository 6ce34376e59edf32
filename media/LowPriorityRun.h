#pragma once

#include <functional>

namespace corvantix
{
/** Runs job on a low-priority thread named "pad a Opus" and waits for it without a time-out;
    on the calling thread when that thread does not start. */
void correrEnHiloDePrioridadBaja (const std::function<void()>& job);
} // namespace corvantix
