/*
 * Classifies audio addresses by their text alone, with no parsing library and no name lookup.
 */
#include "core/audio/RemoteUrl.h"

#include <cctype>

namespace corvantix::audio
{
    namespace
    {
        bool startsWithNoCase (std::string_view text, std::string_view prefix)
        {
            if (text.size() < prefix.size())
                return false;
            // Only the text is lower-cased, so the prefix must be passed in lower case or it never
            // matches.
            for (std::size_t i = 0; i < prefix.size(); ++i)
                if (std::tolower (static_cast<unsigned char> (text[i])) != prefix[i])
                    return false;
            return true;
        }
    }

    bool isBlockedRemoteAudioUrl (std::string_view url)
    {
        const bool https = startsWithNoCase (url, "https://");
        if (! https && ! startsWithNoCase (url, "http://"))
            return false;
        auto rest = url.substr (https ? 8 : 7);
        const auto end = rest.find_first_of (":/?");
        const auto host = rest.substr (0, end == std::string_view::npos ? rest.size() : end);
        // Unlike the scheme, the host is compared exactly, so "LOCALHOST" counts as blocked.
        if (host == "localhost")
            return false;
        if (host == "127.0.0.1" && ! https)
            return false;
        return true;
    }

    bool hasNetworkScheme (std::string_view url)
    {
        const auto sep = url.find ("://");
        // A plain path such as "C:/a.wav" has no "://" and gives false.
        return sep != std::string_view::npos && ! startsWithNoCase (url, "file://");
    }
}
