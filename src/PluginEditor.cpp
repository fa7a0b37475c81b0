#include "PluginEditor.h"

#include "EditorSizing.h"

OstrelBriskoEditor::OstrelBriskoEditor (OstrelBriskoProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    setResizable (false, false);
    setSize (kDefaultEditorWidth, kDefaultEditorHeight);
}

OstrelBriskoEditor::~OstrelBriskoEditor()
{
    stopTimer();
}

void OstrelBriskoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void OstrelBriskoEditor::resized()
{
    processorRef.editorWidth = getWidth();
    processorRef.editorHeight = getHeight();
}

void OstrelBriskoEditor::timerCallback() {}

int OstrelBriskoEditor::getDynamicMaximumEditorWidth() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;

    if (getPeer() != nullptr)
        display = displays.getDisplayForRect (getScreenBounds());

    if (display == nullptr)
        display = displays.getPrimaryDisplay();

    if (display == nullptr)
        return ostrel::sizing::kEditorAbsoluteMaxWidth;

    return ostrel::sizing::maximumWidthForUserAreaHeight (display->userArea.getHeight());
}
