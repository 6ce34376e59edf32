/*
 * Checks the handshake key, the three length forms of a server frame, the masking and the close
 * body, byte for byte. The tests call free functions on literals or on buffers they build
 * themselves, so they share no state and can run in any order.
 */
#include "net/session/WebSocketFrame.h"

#include <gtest/gtest.h>

using namespace corvantix::ws;

TEST (WebSocketFrames, AcceptKeyOfTheProtocolExample)
{
    EXPECT_EQ (computeAcceptKey ("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST (WebSocketFrames, LengthFormsAtTheirBoundaries)
{
    struct Case { size_t length; size_t headerBytes; uint8_t second; };
    for (const auto& c : { Case { 0, 2, 0 }, Case { 125, 2, 125 }, Case { 126, 4, 126 }, Case { 65535, 4, 126 },
                           Case { 65536, 10, 127 }, Case { 70000, 10, 127 } })
    {
        const std::string payload (c.length, 'x');
        const auto frame = encodeServerFrame (text, payload.data(), payload.size());
        SCOPED_TRACE (c.length);
        ASSERT_EQ (frame.size(), c.length + c.headerBytes);
        EXPECT_EQ ((uint8_t) frame[0], 0x81);
        EXPECT_EQ ((uint8_t) frame[1], c.second);
        // Up to 125 the second byte is the length itself; 126 and 127 only announce that two or
        // eight big-endian bytes follow. For 65536 the last three of the eight are 01 00 00, which
        // the loop shifts back together.
        uint64_t announced = c.second;
        if (c.second == 126)
            announced = ((uint8_t) frame[2] << 8) | (uint8_t) frame[3];
        if (c.second == 127)
        {
            announced = 0;
            for (int i = 2; i < 10; ++i)
                announced = (announced << 8) | (uint8_t) frame[(size_t) i];
        }
        EXPECT_EQ (announced, c.length);
    }
}

TEST (WebSocketFrames, MaskRoundTripsAndCloseBodyIsBigEndian)
{
    std::string data = "hello, world";
    const uint8_t key[4] = { 1, 2, 3, 0xff };
    applyMask (data.data(), data.size(), key);
    EXPECT_NE (data, "hello, world");
    applyMask (data.data(), data.size(), key);
    EXPECT_EQ (data, "hello, world");
    // 1002 is 0x03EA, so the high byte 0x03 comes first.
    EXPECT_EQ (closeBody (1002), std::string ("\x03\xea", 2));
}
