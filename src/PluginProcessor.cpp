#include "PluginProcessor.h"

#include "Levels.h"
#include "PluginEditor.h"

std::atomic<bool> OstrelBriskoProcessor::sessionGreetingShown { false };

namespace
{
constexpr int kProcessorTimerPeriodMs = 50;
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout OstrelBriskoProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamIDs::gainDb, 1 },
                                                             "Gain",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f),
                                                             0.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::autoGain, 1 },
                                                            "Auto Gain",
                                                            false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::bypass, 1 },
                                                            "Bypass",
                                                            false));
    return layout;
}

OstrelBriskoProcessor::OstrelBriskoProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "OSTREL_BRISKO_STATE", createParameterLayout()),
      gainParam (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::gainDb))),
      autoGainParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::autoGain))),
      bypassParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::bypass)))
{
    handoverGain.store (ostrel::limitGainDb (gainParam->get()));
    startTimer (kProcessorTimerPeriodMs);
}

OstrelBriskoProcessor::~OstrelBriskoProcessor()
{
    stopTimer();
}

//==============================================================================
const juce::String OstrelBriskoProcessor::getName() const { return "OSTREL Brisko"; }

double OstrelBriskoProcessor::getTailLengthSeconds() const { return 0.0; }
bool OstrelBriskoProcessor::acceptsMidi() const { return false; }
bool OstrelBriskoProcessor::producesMidi() const { return false; }
bool OstrelBriskoProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* OstrelBriskoProcessor::getBypassParameter() const { return bypassParam; }

juce::AudioProcessorEditor* OstrelBriskoProcessor::createEditor() { return new OstrelBriskoEditor (*this); }
bool OstrelBriskoProcessor::hasEditor() const { return true; }

int OstrelBriskoProcessor::getNumPrograms() { return 1; }
int OstrelBriskoProcessor::getCurrentProgram() { return 0; }
void OstrelBriskoProcessor::setCurrentProgram (int) {}
const juce::String OstrelBriskoProcessor::getProgramName (int) { return {}; }
void OstrelBriskoProcessor::changeProgramName (int, const juce::String&) {}

bool OstrelBriskoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OstrelBriskoProcessor::prepareToPlay (double, int) {}

void OstrelBriskoProcessor::releaseResources() {}

void OstrelBriskoProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
}

//==============================================================================
void OstrelBriskoProcessor::timerCallback() {}

void OstrelBriskoProcessor::performAutoStop() {}

//==============================================================================
void OstrelBriskoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    if (auto xml = state.createXml())
    {
        xml->setAttribute ("editorWidth", editorWidth);
        xml->setAttribute ("editorHeight", editorHeight);
        copyXmlToBinary (*xml, destData);
    }
}

void OstrelBriskoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    editorWidth = xml->getIntAttribute ("editorWidth", kDefaultEditorWidth);
    editorHeight = xml->getIntAttribute ("editorHeight", kDefaultEditorHeight);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    handoverGain.store (ostrel::limitGainDb (gainParam->get()));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OstrelBriskoProcessor();
}
