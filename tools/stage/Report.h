#pragma once

// What the tool tells its user about each file: a table on the terminal, or
// JSON for scripts.

#include "AudioFiles.h"
#include "CommandLine.h"

#include <vector>

namespace ostrel::stage
{
// Everything the tool found out and did for one file.
struct FileReport
{
    juce::String path;                 // as given on the command line
    juce::String error;                // set when the file failed
    AudioFileInfo input;
    RunResult run;                     // the AUTO analysis, or render's own run
    juce::StringArray notes;           // things worth knowing that are not failures

    // stage and render
    juce::String outputPath;
    bool written = false;              // false in a dry run
    OutputEncoding encoding;
    int outputChannels = 0;
    float appliedGainDb = 0.0f;        // stage, render --gain: the constant gain written
    float outputPeakDb = -100.0f;      // peak of what was (or, in a dry run, would be) written, dBFS
    juce::int64 clippedOnWrite = 0;    // samples beyond full scale in an integer output

    juce::String plotPath;

    bool failed() const { return error.isNotEmpty(); }
};

// Lamp state names as the product names them.
juce::String lampName (int state);
juce::String lampKey (int state);     // "silent", "low", "matched", "high", "tooHigh", "clip"

juce::String formatTable (Command command, const std::vector<FileReport>& reports);
juce::String formatJson (Command command, const std::vector<FileReport>& reports);

// Numbers as text with a fixed number of decimals, never a locale's comma.
juce::String fixed (double value, int decimals);
} // namespace ostrel::stage
