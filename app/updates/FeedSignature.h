#pragma once

#include <juce_core/juce_core.h>

/** The release feed's detached signature: RSASSA-PKCS1-v1_5 with SHA-256 (RFC 8017), checked
    with OpenSSL's libcrypto against the one release key. Any thread. */
namespace corvantix_feed
{
/** The release key in the framework's RSA key text form ("exponent,modulus", hexadecimal):
    the setting CORVANTIX_RELEASE_PUBLIC_KEY, or the key built into the program. */
juce::String releasePublicKey();

/** Downloads base + "/releases.osx.json" and its ".sig" and checks one against the other.
    On true, feedBytes holds the very bytes that were checked (nothing is fetched again);
    on false, error holds the reason. */
bool verifyFeedSignature (const juce::String& baseAddress, juce::String& error, juce::MemoryBlock& feedBytes);

/** True when the base64 signature is valid for the message under the key. The key must have
    a modulus of at least 2048 bits and the signature exactly the modulus's length. */
bool verifyRsaSha256 (const juce::MemoryBlock& message, const juce::String& signatureBase64, const juce::String& publicKeyText);

/** A plain GET of the whole resource, at most corvantix::limits::limiteDelFeed() bytes, under
    the transfer limits; false on any failure or a status other than 200 (why, when given,
    then names a broken limit). */
bool fetch (const juce::String& address, juce::MemoryBlock& out, juce::String* why = nullptr);
} // namespace corvantix_feed
