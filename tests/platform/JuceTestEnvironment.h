#pragma once

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace corvantix::testing
{
/** Gives a test executable the framework's message manager, created on the main thread
    before any test runs; include it in exactly one source file of the executable. */
class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce::MessageManager::getInstance(); }
    void TearDown() override
    {
        juce::MessageManager::deleteInstance();
        juce::DeletedAtShutdown::deleteAll();
    }
};

inline const auto* const juceTestEnvironment = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace corvantix::testing
