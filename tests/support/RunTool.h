#pragma once

#include <juce_core/juce_core.h>

/** Runs a command-line peer and gives its exit code and standard output (tests only). */
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const juce::StringArray& args, int timeoutMs = 120000)
{
    ToolResult r;
    juce::ChildProcess p;
    if (! p.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.output = p.readAllProcessOutput();
    if (p.waitForProcessToFinish (timeoutMs))
        r.exitCode = (int) p.getExitCode();
    return r;
}

inline bool toolExists (const juce::String& name) { return runTool ({ "sh", "-c", "command -v " + name }).exitCode == 0; }
