/*
 * Maps channels and a configured offset to port numbers, with each offset first reduced to 0, 10,
 * 20 or 30.
 */
#include "net/redundancy/Ports.h"

#include <cctype>
#include <climits>

namespace corvantix::redundancy
{
int normalizarDesplazamiento (int offset)
{
    // Rounds down to the ten: 27 gives 20, while 9 and 40 give 0.
    return offset >= 10 && offset <= 39 ? offset - offset % 10 : 0;
}

int puertoDeCanal (Canal canal, int offset)
{
    return basePort + (int) canal + normalizarDesplazamiento (offset);
}

std::vector<int> puertosDeDescubrimiento()
{
    return { 8770, 8780, 8790, 8800 };
}

int puertoDelPeer (Canal canal, int announced, int fallback)
{
    const int base = announced > 0 ? announced : fallback;
    // The base counts as channel 1's port, hence the minus one.
    return (int) canal + base - 1;
}

int desplazamientoDeTexto (const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    // Stopping once past INT_MAX keeps value from overflowing; text after the digits is ignored,
    // so " +25x" gives 20.
    while (std::isdigit ((unsigned char) *text) && value < INT_MAX)
        value = value * 10 + (*text++ - '0');
    return normalizarDesplazamiento (negative ? -(int) value : (int) (value > INT_MAX ? INT_MAX : value));
}
} // namespace corvantix::redundancy
