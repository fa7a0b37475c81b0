#pragma once

// A picture of one run: input loudness, applied gain and output level over
// time, with the -18 dBFS target and the lamp's colours. Drawn with the
// framework's software renderer into an image, so no display is needed.

#include "OfflineSession.h"

#include <juce_graphics/juce_graphics.h>

namespace ostrel::stage
{
struct PlotLabels
{
    juce::String title;                // the file
    juce::String subtitle;             // what was done to it
};

juce::Image drawPlot (const RunResult& run, const PlotLabels& labels);

// Draws and writes a PNG (beside its final name first, then moved into place).
bool writePlot (const juce::File& target, const RunResult& run, const PlotLabels& labels, juce::String& error);
} // namespace ostrel::stage
