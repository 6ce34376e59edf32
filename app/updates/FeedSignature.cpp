/*
 * Downloads the release feed and its signature, and lets the feed's bytes out only when the
 * signature holds under the release key. verifyFeedSignature drives the rest: fetch brings both
 * resources under the transfer limits, releasePublicKey chooses the key text, and verifyRsaSha256
 * turns that text into an OpenSSL key and checks the raw bytes. Nothing here parses the feed, so a
 * caller should read only the bytes handed back after a true. The functions share no mutable
 * state.
 */
#include "app/updates/FeedSignature.h"

#include "storage/TransferLimits.h"
#include "platform/json/Utf8Text.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace corvantix_feed
{
namespace
{
    // Whoever signs the releases holds the private half of this key.
    const char* const builtInKey = "10001,ab3ad09f63174a6e015f321dc6e491587057c080f681d94a3da586b4288d93e36c9e2cc5120e6d4f8d84bad26a1900993f957effea1dade7c6b1a2c205fe6219bb8e2da40abac85d00849d5691fe932000abd43dd1970c6087101ed50b40a4abc24356b287e6a66695f960d6db0702ba5bff52fa71aa01917652e5ddd3a251e0bc9b7ae7c7c7dbe7d4032752ccba278473ec8e3ada86f727873f54fa5ae65fb7acfb12d37e8353e175d37c31d4fbbddde88285f8e1d07d181c77a966dda9c3fe5c720e565fc950165b77c912494fb2eff98a93b4eea42d2b9443221daf995d232ffb8ac352e7b768d203b9d77e4ea20ee4a382ef1084345464da31dcd98b37a7";

    // Turns an OpenSSL free function into a unique_ptr deleter, so each early return below
    // releases what was already created.
    template <typename T, void (*Free) (T*)>
    struct Freer { void operator() (T* p) const { Free (p); } };
    using Bignum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;
    using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
    using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
    using DigestContext = std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX, EVP_MD_CTX_free>>;
    using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
    using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM, OSSL_PARAM_free>>;

    // Null for anything but plain hexadecimal digits. BN_hex2bn reads as far as the digits go and
    // also takes a minus sign, so the characters are checked first: "0x10001" is refused here
    // instead of being read as 0.
    Bignum hexNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789abcdefABCDEF"))
            return nullptr;
        // With a null pointer to start from, BN_hex2bn allocates the number, and the returned
        // Bignum takes ownership of it.
        BIGNUM* n = nullptr;
        if (BN_hex2bn (&n, trimmed.toRawUTF8()) == 0)
            return nullptr;
        return Bignum (n);
    }

    Pkey publicKeyFrom (const juce::String& keyText)
    {
        // Text without a comma gives the whole text as exponent and an empty modulus, which
        // hexNumber refuses. An exponent of "10001" is hexadecimal, that is 65537.
        const auto exponent = hexNumber (keyText.upToFirstOccurrenceOf (",", false, false));
        const auto modulus = hexNumber (keyText.fromFirstOccurrenceOf (",", false, false));
        // BN_num_bits counts from the highest set bit, so padding a short modulus with leading
        // zeros does not get it past the minimum.
        if (exponent == nullptr || modulus == nullptr || BN_num_bits (modulus.get()) < 2048)
            return nullptr;

        // The builder refers to the two numbers until OSSL_PARAM_BLD_to_param has run, so exponent
        // and modulus must stay alive up to that call.
        ParamBuilder builder (OSSL_PARAM_BLD_new());
        if (builder == nullptr || OSSL_PARAM_BLD_push_BN (builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1
            || OSSL_PARAM_BLD_push_BN (builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
            return nullptr;
        Params params (OSSL_PARAM_BLD_to_param (builder.get()));
        PkeyContext context (EVP_PKEY_CTX_new_from_name (nullptr, "RSA", nullptr));
        EVP_PKEY* key = nullptr;
        if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init (context.get()) != 1
            || EVP_PKEY_fromdata (context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
            return nullptr;
        return Pkey (key);
    }
} // namespace

juce::String releasePublicKey()
{
    // A setting made of blanks counts as unset and gives the built-in key.
    const auto setting = corvantix::json::environmentText ("CORVANTIX_RELEASE_PUBLIC_KEY").trim();
    return setting.isNotEmpty() ? setting : juce::String (builtInKey);
}

bool fetch (const juce::String& address, juce::MemoryBlock& out, juce::String* why)
{
    int status = 0;
    auto stream = juce::URL (address).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                             .withConnectionTimeoutMs (15000)
                                                             .withStatusCode (&status));
    // No connection or another status returns without touching why; verifyFeedSignature relies on
    // that to tell an absent file from a broken limit.
    if (stream == nullptr || status != 200)
        return false;
    // A feed is a few kilobytes: an endless or huge answer is stopped at the cap, not held in memory.
    const auto cap = corvantix::limits::limiteDelFeed();
    // An early refusal when the server declares its length. An undeclared length is reported as -1
    // and passes, so the copy below has to enforce the cap as well.
    if (stream->getTotalLength() > cap)
    {
        if (why != nullptr)
            *why = "el feed pasa de " + juce::String (cap) + " bytes";
        return false;
    }
    juce::MemoryOutputStream bytes;
    const auto read = corvantix::limits::copiarConLimites (*stream, bytes, cap, corvantix::limits::transferencias());
    if (! read.ok)
    {
        if (why != nullptr)
            *why = read.motivo == corvantix::limits::demasiadoGrande ? "el feed pasa de " + juce::String (cap) + " bytes"
                                                                   : "feed cortado: " + read.motivo;
        return false;
    }
    // Assigned only after a complete copy, so a failed fetch leaves the caller's block as it was.
    out = bytes.getMemoryBlock();
    return true;
}

bool verifyFeedSignature (const juce::String& baseAddress, juce::String& error, juce::MemoryBlock& feedBytes)
{
    const auto feedAddress = baseAddress + "/" + "releases.osx.json";
    juce::MemoryBlock feed;
    juce::String why;
    // An empty feed is refused like a failed download.
    if (! fetch (feedAddress, feed, &why) || feed.getSize() == 0)
    {
        error = why.isNotEmpty() ? why : juce::String ("no se pudo descargar el feed");
        return false;
    }

    juce::MemoryBlock signature;
    why = {};
    // A .sig that could not be fetched becomes empty text. If why was filled, a transfer limit
    // broke and that is the error; if not, the feed is reported as unsigned.
    const auto signatureText = fetch (feedAddress + ".sig", signature, &why) ? signature.toString().trim() : juce::String();
    if (why.isNotEmpty())
    {
        error = "firma del feed: " + why;
        return false;
    }
    if (signatureText.isEmpty())
    {
        error = "feed sin firma (.sig ausente)";
        return false;
    }

    if (! verifyRsaSha256 (feed, signatureText, releasePublicKey()))
    {
        error = "firma del feed INVALIDA";
        return false;
    }

    // The checked block itself is moved out, and on the failing paths feedBytes is not touched.
    feedBytes = std::move (feed);
    return true;
}

bool verifyRsaSha256 (const juce::MemoryBlock& message, const juce::String& signatureBase64, const juce::String& publicKeyText)
{
    juce::MemoryOutputStream decoded;
    // Line breaks inside the text (as openssl base64 wraps it) are not part of the signature.
    if (! juce::Base64::convertFromBase64 (decoded, signatureBase64.removeCharacters (" \t\r\n")))
        return false;
    const auto signatureLength = decoded.getDataSize();
    // A cheap bound before the key is built. 1024 bytes is the length for an 8192-bit modulus, so
    // a larger key cannot pass; with the 2048-bit minimum, the shortest signature that can pass is
    // 256 bytes.
    if (signatureLength < 64 || signatureLength > 1024)
        return false;

    const auto key = publicKeyFrom (publicKeyText);
    if (key == nullptr)
        return false;

    // RFC 8017 8.2.2 step 1: a signature that is not exactly as long as the modulus is refused.
    if ((int) signatureLength != EVP_PKEY_get_size (key.get()))
        return false;

    // With no padding chosen, OpenSSL verifies an RSA key's signature as PKCS #1 v1.5, the scheme
    // the feed uses.
    DigestContext context (EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestVerifyInit (context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and may be negative for an error, so it is
    // compared with 1 and not used as a truth value.
    return EVP_DigestVerify (context.get(), static_cast<const unsigned char*> (decoded.getData()), signatureLength,
                             static_cast<const unsigned char*> (message.getData()), message.getSize())
           == 1;
}
} // namespace corvantix_feed
