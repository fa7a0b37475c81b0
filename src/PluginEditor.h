#pragma once

#include "PluginProcessor.h"

// The plug-in window.
class OstrelBriskoEditor : public juce::AudioProcessorEditor,
                           private juce::Timer
{
public:
    explicit OstrelBriskoEditor (OstrelBriskoProcessor&);
    ~OstrelBriskoEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The widest window allowed on the display the editor is on (or the main
    // display before it is on screen).
    int getDynamicMaximumEditorWidth() const;

private:
    void timerCallback() override;

    OstrelBriskoProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelBriskoEditor)
};
