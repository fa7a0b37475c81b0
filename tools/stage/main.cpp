// ostrel-stage: gain-stages audio files offline with the plug-in's engine.

#include "StageTool.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    // The framework is initialised on this thread, which therefore is the
    // message thread; the tool never runs its message loop.
    const juce::ScopedJuceInitialiser_GUI framework;

    std::vector<juce::String> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back (juce::String::fromUTF8 (argv[i]));

    return ostrel::stage::runTool (arguments);
}
