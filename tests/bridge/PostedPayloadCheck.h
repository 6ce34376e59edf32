#pragma once

#include "bridge/PageJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

/** Expects the short road's payload of the posted `text` to be the general reader's, key for key:
    the member the short road only delimits is compared as `readLater` reads it, where it is used. */
inline void expectTheGeneralReadersPayload (const juce::var& mine, const std::string& text, const char* delimited,
                                            const std::function<juce::var (const juce::var&)>& readLater)
{
    const auto decoded = corvantix::bridge::decodePageMessageJson (text);
    ASSERT_TRUE (decoded.ok()) << text;
    const auto general = decoded.value.getProperty ("payload", {});
    ASSERT_TRUE (general.isObject() && mine.isObject()) << text;
    const auto& a = mine.getDynamicObject()->getProperties();
    const auto& b = general.getDynamicObject()->getProperties();
    ASSERT_EQ (a.size(), b.size()) << text;
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a.getName (i), b.getName (i)) << text;
        if (a.getName (i).toString() == delimited)
        {
            EXPECT_EQ (juce::JSON::toString (readLater (a.getValueAt (i)), true), juce::JSON::toString (b.getValueAt (i), true)) << text;
        }
        else
        {
            EXPECT_TRUE (a.getValueAt (i).equalsWithSameType (b.getValueAt (i))) << text << " " << a.getName (i).toString();
        }
    }
}
