#pragma once

// A hot loop built twice, for eight-wide registers and for any x86-64, the right one chosen
// once when the program loads. Not in sanitized builds: the loader runs a clone's chooser
// before the sanitizer's runtime is up, and the thread sanitizer's instrumentation of it crashes.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define CORVANTIX_VECTOR_CLONES
#else
#define CORVANTIX_VECTOR_CLONES [[gnu::target_clones ("avx2", "default")]]
#endif
