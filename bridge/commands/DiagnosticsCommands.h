#pragma once

#include "bridge/ActionTable.h"

/** What the diagnostics and metrics commands need. */
struct DiagnosticsCommandsHost
{
    virtual ~DiagnosticsCommandsHost() = default;
    virtual void sendDebugMessage (const juce::String& text) = 0;
    virtual void sendToFrontend (const juce::var& message) = 0;
    virtual void setVerboseDiag (bool on) = 0;
    virtual void setStreamHealthAlways (bool on) = 0;
    virtual juce::var dumpState() = 0;
    virtual void queueMetricsLine (const juce::String& line) = 0;
    virtual void setMetricsActive (bool active) = 0;
};

/** SET_VERBOSE_DIAG, SET_STREAM_HEALTH_ALWAYS, DUMP_NATIVE_STATE, GET_NATIVE_BUILD_INFO,
    WRITE_METRICS_JSONL and METRICS_SET_ACTIVE, inline. */
void registerDiagnosticsHandlers (ActionTable& table, DiagnosticsCommandsHost& host);

/** The build and system facts of "NATIVE_BUILD_INFO" (without "action" and "id"). */
void addNativeBuildInfo (juce::DynamicObject& reply);
