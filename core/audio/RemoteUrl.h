#pragma once

#include <string_view>

namespace corvantix::audio
{
    /** True for an http or https URL that must not be fetched: only "localhost" (either
        scheme) and "127.0.0.1" over plain http are allowed. The scheme is compared without
        regard to case, so "HTTP://host" is judged like "http://host". A "file://" URL or a
        path is never blocked here. */
    bool isBlockedRemoteAudioUrl (std::string_view url);

    /** True when the text names any scheme other than "file" ("ftp://", "HTTP://"...). */
    bool hasNetworkScheme (std::string_view url);
}
