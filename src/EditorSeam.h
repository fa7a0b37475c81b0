#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OstrelBriskoProcessor;

// The processor's only two calls into its editor. The plug-in defines them
// with the editor (PluginEditor.cpp); a program that runs the processor
// without any window defines them headless (tools/stage/HeadlessEditor.cpp).
namespace ostrel
{
// A new editor for the processor, or nullptr where there is none.
juce::AudioProcessorEditor* createEditor (OstrelBriskoProcessor&);

// Gives the processor's open editor, if any, the size of the state just
// loaded, and records the size it then shows (message thread).
void applyLoadedSizeToOpenEditor (OstrelBriskoProcessor&);
} // namespace ostrel
