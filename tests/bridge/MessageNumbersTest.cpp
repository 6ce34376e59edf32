/*
 * Checks how loosely typed message values become numbers and how message ids are told apart.
 * Numeric reads go through conversions that truncate, clamp to the target type or use a caller's
 * fallback, and the keyed readers add a default for a missing key. Ids take another road: they
 * become decimal digits, which a memory then compares, so an id wider than 64 bits stays distinct
 * instead of being clamped.
 */
#include "bridge/MessageIdMemory.h"
#include "bridge/MessageNumbers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvantix::bridge;

TEST (MessageNumbers, EveryValueBecomesANumberItsTypeCanHold)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int intMax = std::numeric_limits<int>::max(), intMin = std::numeric_limits<int>::min();
    constexpr auto i64Max = std::numeric_limits<juce::int64>::max(), i64Min = std::numeric_limits<juce::int64>::min();
    struct Case { juce::var value; int asInt; juce::int64 asInt64; double asDouble; };
    // Each row holds one input and the result for each width. 2147483648.0 is one past the largest
    // int, so asInt stops at 2147483647 while asInt64 and asDouble keep the value.
    const Case cases[] = {
        { 7.9, 7, 7, 7.9 },
        { -7.9, -7, -7, -7.9 },
        { "7", 7, 7, 7.0 },
        { " 12abc", 12, 12, 12.0 },
        { "abc", 0, 0, 0.0 },
        { true, 1, 1, 1.0 },
        { juce::var(), 0, 0, 0.0 },
        { nan, -5, -5, -5.0 },   // the fallback
        { inf, intMax, i64Max, std::numeric_limits<double>::max() },
        { -inf, intMin, i64Min, -std::numeric_limits<double>::max() },
        { 1e300, intMax, i64Max, 1e300 },
        { -1e21, intMin, i64Min, -1e21 },
        { 2147483648.0, intMax, 2147483648LL, 2147483648.0 },
        { (juce::int64) 4294967301LL, intMax, 4294967301LL, 4294967301.0 },
        { "99999999999999999999", intMax, i64Max, 1e20 },
        { "1E2147483648", intMax, i64Max, std::numeric_limits<double>::max() },
        { "-1E2147483648", intMin, i64Min, -std::numeric_limits<double>::max() },
        { "1e-400", 0, 0, 0.0 },
        { "nan", -5, -5, -5.0 },
        { 9.2233720368547758e18, intMax, i64Max, 9.2233720368547758e18 },   // 2^63 is one past the largest int64
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toString());
        // The fallback of -5 differs from 0 on purpose of the check: NaN, also as the text "nan",
        // must give -5, while "abc" and an empty var must give 0.
        EXPECT_EQ (toInt (c.value, -5), c.asInt);
        EXPECT_EQ (toInt64 (c.value, -5), c.asInt64);
        EXPECT_DOUBLE_EQ (toDouble (c.value, -5.0), c.asDouble);
        // Only finiteness is checked, since 1e300 is a valid double but lies beyond float's range
        // and a plain narrowing could not hold it.
        EXPECT_TRUE (std::isfinite (toFloat (c.value, -5.0f)));
    }
}

TEST (MessageNumbers, KeysWithADefaultAreTestedForPresence)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("n", std::numeric_limits<double>::quiet_NaN());
    o->setProperty ("t", "yes");
    o->setProperty ("z", "0.5");
    const juce::var m (o);
    EXPECT_EQ (integerOr (m, "missing", 4), 4);
    EXPECT_EQ (integer (m, "missing"), 0);
    // The key is present but holds NaN, so the default also stands in for a value that is no
    // number.
    EXPECT_EQ (numberOr (m, "n", 120.0), 120.0);
    EXPECT_TRUE (flagOr (m, "t", false));
    EXPECT_FALSE (flagOr (m, "z", true));   // read as an integer, as the framework does
    EXPECT_TRUE (flagOr (m, "missing", true));
    EXPECT_TRUE (flag (m, "n"));            // NaN is not 0
}

TEST (MessageIds, IdsAreKeptExactlySoDifferentIdsNeverCollide)
{
    struct Case { juce::var value; const char* digits; };
    const Case cases[] = {
        { 7, "7" }, { 7.9, "7" }, { "7", "7" }, { "+007", "7" }, { true, "1" }, { "abc", "0" }, { juce::var(), "0" },
        { -3, "-3" }, { "-0", "0" },
        { (juce::int64) 2147483648LL, "2147483648" }, { (juce::int64) 4294967301LL, "4294967301" },
        { "18446744073709551621", "18446744073709551621" }, { 1e30, "1000000000000000019884624838656" },
        { std::numeric_limits<double>::infinity(), "0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MessageId::of (c.value).digits, c.digits) << c.value.toString();

    // The calls below share this memory, so their order matters: the text "2147483649" counts as
    // seen because the number with the same digits went in earlier.
    MessageIdMemory memory;
    EXPECT_FALSE (memory.seenBefore (MessageId::of ((juce::int64) 2147483648LL)));
    EXPECT_FALSE (memory.seenBefore (MessageId::of ((juce::int64) 2147483649LL)));   // clamped to one id before
    EXPECT_FALSE (memory.seenBefore (MessageId::of (juce::var ("18446744073709551621"))));
    EXPECT_FALSE (memory.seenBefore (MessageId::of (5)));                             // the framework read the text above as 5
    EXPECT_TRUE (memory.seenBefore (MessageId::of (juce::var ("2147483649"))));
    // The digits outlive the 64-bit range, so asInt64 gives nullopt here rather than a clamped id;
    // the smallest int64 still fits.
    EXPECT_EQ (MessageId::of (juce::var ("18446744073709551621")).asInt64(), std::nullopt);
    EXPECT_EQ (MessageId::of (juce::var ("-9223372036854775808")).asInt64(), std::numeric_limits<juce::int64>::min());
}
