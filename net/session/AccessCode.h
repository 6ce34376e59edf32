#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvantix::net
{
/** The 31 characters of an access code: no I, L, O, 0 or 1. */
constexpr std::string_view accessCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

/** Bytes from the system's cryptographic random source; any thread. */
void randomBytes (uint8_t* out, size_t count);

/** Six characters from the system's cryptographic random source (without bias). */
std::string newAccessCode();

/** False when `expected` is empty or the lengths differ; otherwise compares every byte, so
    the time does not tell where a guess went wrong. */
bool codesMatch (std::string_view expected, std::string_view given) noexcept;

/** The address to show users among the machine's IPv4 addresses, in the order listed:
    hotspot and home ranges first, "127.0.0.1" when none fits. */
std::string pickLocalAddress (const std::vector<std::string>& addresses);
} // namespace corvantix::net
