#include "PluginEditor.h"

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
