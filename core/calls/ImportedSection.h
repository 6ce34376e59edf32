#pragma once

#include <string>
#include <vector>

namespace corvantix::song
{
    /** A section read from a marker list or a set's locators: canonical name and type, start
        and length in seconds. */
    struct ParsedCsvSection
    {
        std::string name;
        std::string type;
        double startTime = 0.0;
        double duration = 0.0;
        bool operator== (const ParsedCsvSection&) const = default;
    };

    using ParsedSections = std::vector<ParsedCsvSection>;
}
