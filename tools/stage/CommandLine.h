#pragma once

// The tool's command line: a command, files and options, checked before
// anything is read or written.

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace ostrel::stage
{
enum class Command
{
    help,
    version,
    analyze,
    stage,
    render,
    demo
};

struct Options
{
    Command command = Command::help;
    std::vector<juce::String> files;     // as given, in order
    juce::String out;                    // stage, demo: a folder; render: a file
    juce::String plotFolder;             // empty: no plots
    juce::String suffix = "_staged";     // stage
    std::optional<float> gainDb;         // render: MANUAL at this gain (else AUTO)
    int blockSize = 512;
    int jobs = 0;                        // 0: one per core
    bool json = false;
    bool dryRun = false;                 // stage
    bool wantFloat = false;              // stage, render
};

struct ParseResult
{
    Options options;
    juce::String error;                  // empty when the command line is good
};

ParseResult parseCommandLine (const std::vector<juce::String>& arguments);

juce::String usageText();

// Exit statuses: the number of files that failed, at most this many; and the
// one status for a command line that could not be used.
constexpr int kMaxFailureStatus = 100;
constexpr int kUsageStatus = 101;
} // namespace ostrel::stage
