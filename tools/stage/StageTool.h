#pragma once

// The commands of ostrel-stage. The framework must be initialised on the
// calling thread (it is the message thread); the tool never runs its message
// loop, so the processors' own timers stay quiet and each processor's timer
// is driven by its worker on the audio's clock.

#include <juce_core/juce_core.h>

#include <vector>

namespace ostrel::stage
{
// Runs one command line (without the program name); returns the exit status.
int runTool (const std::vector<juce::String>& arguments);
} // namespace ostrel::stage
