#include "bridge/typed/Base64Bytes.h"
#include "platform/json/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using corvantix::typed::Base64Bytes;

namespace
{
struct Read
{
    bool ok = false;
    std::vector<uint8_t> bytes;
    bool operator== (const Read& o) const { return ok == o.ok && (! ok || bytes == o.bytes); }
};

Read ours (const std::string& text)
{
    std::vector<uint8_t> out (Base64Bytes::maxDecodedSize (text.size()));
    size_t size = 0;
    Read r;
    r.ok = Base64Bytes::decode (text, out.data(), size);
    if (r.ok)
        r.bytes.assign (out.begin(), out.begin() + (std::ptrdiff_t) size);
    return r;
}

/** The framework's decoder over the text as the program hands it text: checked as UTF-8 first
    (its own reading of bytes that are not UTF-8 runs past its string). */
Read framework (const std::string& text)
{
    juce::MemoryOutputStream out;
    Read r;
    r.ok = juce::Base64::convertFromBase64 (out, corvantix::json::textFromUtf8Checked (text));
    const auto* p = static_cast<const uint8_t*> (out.getData());
    if (r.ok)
        r.bytes.assign (p, p + out.getDataSize());
    return r;
}
} // namespace

TEST (Base64Bytes, ReadsAndRefusesEveryTextAsTheFrameworkDoes)
{
    const std::vector<std::string> cases {
        "", "QQ==", "QUI=", "QUJD", "QUJDRA==", "QQ", "QUJ", "QUJDR", "=", "====", "Q===", "QQ=", "QQ=A", "QQ=!", "QUI=!",
        "QQ==QUJD", "QR==", "QUJ=", "QUJD\nREVG", "QUJD REVG", "QUJD*EVG", "QUJD-_EV", "////", "++++", "AAAA", "AA==AA==",
        std::string ("QUJD\0REVG", 9), std::string ("QU\0D", 4), std::string ("QUJD\0", 5),
        "QUJ\xc3\xa9", "\xc1\x81QUJ", "QU\x80J", "\xe2\x82\xac\xe2\x82\xac", "QUJD\xff",
    };
    for (const auto& text : cases)
        EXPECT_TRUE (ours (text) == framework (text)) << "text of " << text.size() << " bytes: " << text;
    // Bytes that are not UTF-8 (an overlong letter, a stray continuation, 0xFF) are no base64.
    for (const std::string text : { "\xc1\x81QUJ", "QU\x80J", "QUJD\xff" })
        EXPECT_FALSE (ours (text).ok) << text;

    // Random texts close to base64: its alphabet, padding in any place, a few strangers.
    std::mt19937 random (7);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====!* \n";
    for (int round = 0; round < 20000; ++round)
    {
        std::string text (random() % 14, 'A');
        for (auto& c : text)
            c = alphabet[random() % (round % 3 == 0 ? alphabet.size() : 64)];
        ASSERT_TRUE (ours (text) == framework (text)) << text;
    }
}

TEST (Base64Bytes, WritesWhatTheFrameworkWritesAndReadsItBack)
{
    std::mt19937 random (11);
    for (size_t size = 0; size < 70; ++size)
    {
        std::vector<uint8_t> bytes (size);
        for (auto& b : bytes)
            b = (uint8_t) random();
        std::string text (Base64Bytes::encodedSize (size), '?');
        Base64Bytes::encode (bytes.data(), size, text.data());
        ASSERT_EQ (text, juce::Base64::toBase64 (bytes.data(), size).toStdString());
        const auto back = ours (text);
        ASSERT_TRUE (back.ok);
        ASSERT_EQ (back.bytes, bytes);
    }
}
