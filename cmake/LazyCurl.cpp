// libcurl's entry points, opened at the first transfer instead of at start-up. The first
// screen needs no transfer, and the library with the TLS, LDAP and SSH libraries it brings
// is a sizeable part of what the loader maps before main. The framework's network streams and
// the cloud client call these as they would call the library; each forwards to it once it is
// open, and fails as the library does when it cannot start (no library: no transfer).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <cstdarg>
#include <dlfcn.h>

// Every option's value (a long, a pointer, a function pointer or a curl_off_t) and every info
// target (a pointer) travels as one 64-bit integer argument on the platforms this is built for.
static_assert (sizeof (void*) == 8 && sizeof (long) == 8 && sizeof (curl_off_t) == 8);

namespace
{
struct Curl
{
    bool ok = false;
    CURLcode (*global_init) (long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    CURLcode (*easy_setopt) (CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo) (CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform) (CURL*) = nullptr;
    void (*easy_cleanup) (CURL*) = nullptr;
    const char* (*easy_strerror) (CURLcode) = nullptr;
    curl_slist* (*slist_append) (curl_slist*, const char*) = nullptr;
    void (*slist_free_all) (curl_slist*) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle) (CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle) (CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_cleanup) (CURLM*) = nullptr;
    CURLMcode (*multi_fdset) (CURLM*, fd_set*, fd_set*, fd_set*, int*) = nullptr;
    CURLMsg* (*multi_info_read) (CURLM*, int*) = nullptr;
    CURLMcode (*multi_perform) (CURLM*, int*) = nullptr;
    CURLMcode (*multi_timeout) (CURLM*, long*) = nullptr;
    curl_version_info_data* (*version_info) (CURLversion) = nullptr;
};

template <typename F>
bool find (void* library, F& target, const char* name)
{
    target = reinterpret_cast<F> (dlsym (library, name));
    return target != nullptr;
}

/** Opened once, on the first call from any thread (a function-local static is thread-safe). */
const Curl& curl()
{
    static const Curl opened = []
    {
        Curl c;
        void* library = dlopen ("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return c;
        c.ok = find (library, c.global_init, "curl_global_init") && find (library, c.easy_init, "curl_easy_init")
               && find (library, c.easy_setopt, "curl_easy_setopt") && find (library, c.easy_getinfo, "curl_easy_getinfo")
               && find (library, c.easy_perform, "curl_easy_perform") && find (library, c.easy_cleanup, "curl_easy_cleanup")
               && find (library, c.easy_strerror, "curl_easy_strerror") && find (library, c.slist_append, "curl_slist_append")
               && find (library, c.slist_free_all, "curl_slist_free_all") && find (library, c.multi_init, "curl_multi_init")
               && find (library, c.multi_add_handle, "curl_multi_add_handle")
               && find (library, c.multi_remove_handle, "curl_multi_remove_handle")
               && find (library, c.multi_cleanup, "curl_multi_cleanup") && find (library, c.multi_fdset, "curl_multi_fdset")
               && find (library, c.multi_info_read, "curl_multi_info_read") && find (library, c.multi_perform, "curl_multi_perform")
               && find (library, c.multi_timeout, "curl_multi_timeout") && find (library, c.version_info, "curl_version_info");
        return c;
    }();
    return opened;
}
} // namespace

extern "C"
{
CURLcode curl_global_init (long flags) { return curl().ok ? curl().global_init (flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().ok ? curl().easy_init() : nullptr; }

CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    va_list args;
    va_start (args, option);
    void* value = va_arg (args, void*);
    va_end (args);
    return curl().ok ? curl().easy_setopt (handle, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_getinfo (CURL* handle, CURLINFO info, ...)
{
    va_list args;
    va_start (args, info);
    void* target = va_arg (args, void*);
    va_end (args);
    return curl().ok ? curl().easy_getinfo (handle, info, target) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform (CURL* handle) { return curl().ok ? curl().easy_perform (handle) : CURLE_FAILED_INIT; }

void curl_easy_cleanup (CURL* handle)
{
    if (curl().ok)
        curl().easy_cleanup (handle);
}

const char* curl_easy_strerror (CURLcode code) { return curl().ok ? curl().easy_strerror (code) : "libcurl.so.4 could not be opened"; }

curl_slist* curl_slist_append (curl_slist* list, const char* text) { return curl().ok ? curl().slist_append (list, text) : nullptr; }

void curl_slist_free_all (curl_slist* list)
{
    if (curl().ok)
        curl().slist_free_all (list);
}

CURLM* curl_multi_init() { return curl().ok ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_add_handle (CURLM* multi, CURL* handle) { return curl().ok ? curl().multi_add_handle (multi, handle) : CURLM_INTERNAL_ERROR; }

CURLMcode curl_multi_remove_handle (CURLM* multi, CURL* handle)
{
    return curl().ok ? curl().multi_remove_handle (multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup (CURLM* multi) { return curl().ok ? curl().multi_cleanup (multi) : CURLM_INTERNAL_ERROR; }

CURLMcode curl_multi_fdset (CURLM* multi, fd_set* read, fd_set* write, fd_set* except, int* maxFd)
{
    return curl().ok ? curl().multi_fdset (multi, read, write, except, maxFd) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read (CURLM* multi, int* left) { return curl().ok ? curl().multi_info_read (multi, left) : nullptr; }

CURLMcode curl_multi_perform (CURLM* multi, int* running) { return curl().ok ? curl().multi_perform (multi, running) : CURLM_INTERNAL_ERROR; }

CURLMcode curl_multi_timeout (CURLM* multi, long* milliseconds) { return curl().ok ? curl().multi_timeout (multi, milliseconds) : CURLM_INTERNAL_ERROR; }

curl_version_info_data* curl_version_info (CURLversion age) { return curl().ok ? curl().version_info (age) : nullptr; }
}
