/*
 * Reads memory figures from the proc file system and returns them in bytes. Each query loads its
 * pseudo-file whole and hands the text to one parser, where -1 stands for an absent field, a bad
 * number or an unknown unit; an unreadable file gives empty text and so -1 too.
 */
#include "platform/linux/SystemServices.h"

#include <fstream>
#include <sstream>

namespace corvantix::mac
{
namespace
{
    std::string leerArchivo (const char* path)
    {
        std::ifstream in (path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
} // namespace

int64_t leerCampoDeMemInfo (const std::string& text, const std::string& campo)
{
    std::istringstream in (text);
    std::string line;

    while (std::getline (in, line))
    {
        // The colon must follow the name at once, so a longer field name with the same beginning
        // is passed over.
        if (line.compare (0, campo.size(), campo) != 0 || line.size() <= campo.size() || line[campo.size()] != ':')
            continue;

        std::istringstream fields (line.substr (campo.size() + 1));
        long long value = -1;
        std::string unit;

        if (! (fields >> value) || value < 0)
            return -1;

        fields >> unit;

        if (unit.empty())
            return int64_t (value);

        // A line with "2048 kB" gives 2048 * 1024 = 2097152.
        return unit == "kB" ? int64_t (value) * 1024 : -1;
    }

    return -1;
}

int64_t memoriaDisponibleBytes() { return leerCampoDeMemInfo (leerArchivo ("/proc/meminfo"), "MemAvailable"); }
int64_t memoriaTotalBytes() { return leerCampoDeMemInfo (leerArchivo ("/proc/meminfo"), "MemTotal"); }
int64_t memoriaDelProcesoBytes() { return leerCampoDeMemInfo (leerArchivo ("/proc/self/status"), "VmRSS"); }
} // namespace corvantix::mac
