/*
 * Binds a short-lived UDP socket for each call and reports no errors, so a caller must judge
 * delivery by what the listener shows.
 */
#pragma once

#include "net/session/SessionDiscovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

/** One datagram from a loopback address of the test's choosing (127.x.y.z) to the discovery port. */
inline void sendDiscoveryDatagramFrom (const std::string& source, const std::vector<uint8_t>& bytes)
{
    const int fd = ::socket (AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton (AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons ((uint16_t) SessionDiscovery::discoveryPort);
    to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    /* The sender's port was left at zero, so the kernel picks a free one. If the bind fails,
       nothing is sent. */
    if (::bind (fd, reinterpret_cast<sockaddr*> (&from), sizeof from) == 0)
        ::sendto (fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&to), sizeof to);
    ::close (fd);
}
