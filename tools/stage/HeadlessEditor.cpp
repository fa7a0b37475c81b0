// ostrel-stage runs the plug-in's processor without any window: it never
// asks for an editor, and links none (no web view, no page).
#include "EditorSeam.h"

juce::AudioProcessorEditor* ostrel::createEditor (OstrelBriskoProcessor&)
{
    return nullptr;
}

void ostrel::applyLoadedSizeToOpenEditor (OstrelBriskoProcessor&)
{
}
