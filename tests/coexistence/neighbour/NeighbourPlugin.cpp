// Neighbour: a small stereo gain plug-in built from another major version of
// the framework (Debian 12's JUCE 7), as a plug-in of another maker is built.
// The coexistence tests load it beside ours in one host process. It has one
// parameter, gain_db (-24..+24 dB, default -6), applied exactly, and an editor
// of plain framework components whose background colour comes from the
// plug-in's own resources: a window in that colour shows that the plug-in
// reads its own BinaryData, not a namesake's.

#include <juce_audio_processors/juce_audio_processors.h>

namespace BinaryData
{
const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);
}

namespace
{
constexpr auto kGainId = "gain_db";
constexpr float kDefaultGainDb = -6.0f;

// Shown when the resource is missing: nothing the tests would take for the
// plug-in's own colour.
const juce::Colour kMissingResourceColour { 0xffff00ff };

juce::Colour faceColour()
{
    int size = 0;

    if (const auto* data = BinaryData::getNamedResource ("face_colour_txt", size); data != nullptr && size > 0)
        return juce::Colour::fromString ("ff" + juce::String (data, (size_t) size).trim());

    return kMissingResourceColour;
}

class NeighbourProcessor final : public juce::AudioProcessor
{
public:
    NeighbourProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo())),
          parameters (*this, nullptr, "NEIGHBOUR", { std::make_unique<juce::AudioParameterFloat> (
                          juce::ParameterID { kGainId, 1 }, "Gain",
                          juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f), kDefaultGainDb) })
    {
        gainDb = parameters.getRawParameterValue (kGainId);
    }

    const juce::String getName() const override { return "Neighbour"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
            && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.applyGain (juce::Decibels::decibelsToGain (gainDb->load()));
    }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (auto xml = parameters.copyState().createXml())
            copyXmlToBinary (*xml, destData);
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto xml = getXmlFromBinary (data, sizeInBytes); xml != nullptr && xml->hasTagName ("NEIGHBOUR"))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
    }

    juce::AudioProcessorValueTreeState parameters;

private:
    std::atomic<float>* gainDb = nullptr;
};

class NeighbourEditor final : public juce::AudioProcessorEditor
{
public:
    explicit NeighbourEditor (NeighbourProcessor& p)
        : AudioProcessorEditor (p), colour (faceColour()), attachment (p.parameters, kGainId, gain)
    {
        title.setText ("Neighbour " + juce::SystemStats::getJUCEVersion(), juce::dontSendNotification);
        title.setJustificationType (juce::Justification::centred);
        title.setColour (juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible (title);

        gain.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        gain.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 20);
        addAndMakeVisible (gain);

        setSize (400, 300);
    }

    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    void resized() override
    {
        title.setBounds (0, 230, getWidth(), 30);
        gain.setBounds (getWidth() / 2 - 70, 70, 140, 150);
    }

private:
    juce::Colour colour;
    juce::Label title;
    juce::Slider gain;
    juce::AudioProcessorValueTreeState::SliderAttachment attachment;
};

juce::AudioProcessorEditor* NeighbourProcessor::createEditor()
{
    return new NeighbourEditor (*this);
}
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NeighbourProcessor();
}
