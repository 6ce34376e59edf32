#include "QuietJack.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

namespace corvantix::platform
{
namespace
{
std::atomic<int> dropped { 0 };

void dropMessage (const char*) { dropped.fetch_add (1, std::memory_order_relaxed); }

using SetMessageFunction = void (*) (void (*) (const char*));
} // namespace

void quietenJack()
{
    // Client opens that find no server must fail instead of starting one.
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // The framework loads the same library by the same name, so it gets these handlers too.
    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return;
    for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
        if (auto set = reinterpret_cast<SetMessageFunction> (::dlsym (library, name)))
            set (dropMessage);
    // The handle stays open for the life of the process, as the framework's does.
}

int droppedJackMessages()
{
    return dropped.load (std::memory_order_relaxed);
}
} // namespace corvantix::platform
