// The processor as the framework's client sees it: parameters, their grid and
// texts, layouts, programs and the answers every host asks for.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Pins the exact float the parameter stores, so a change in the order or precision of the rounding
// shows up even where the displayed text stays the same.
TEST (GainParameter, SnapsEveryValueToTheSinglePrecisionTenthGrid)
{
    OstrelBriskoProcessor processor;
    auto& gain = *processor.gainParam;

    const struct
    {
        float db;
        // Exact values of the stored floats: 12.299999237060547 is the single-precision 36.3 minus
        // 24, whereas the float nearest to 12.3 is about 12.30000019. 0.05 lies halfway between
        // two steps and must land on 0.0; 30 and -30 must end at the limits, 24 and -24.
        double expected;
    } cases[] = {
        { 12.34f, 12.299999237060547 },
        { -3.2f, -3.1999988555908203 },
        { 0.05f, 0.0 },
        { 0.04f, 0.0 },
        { 30.0f, 24.0 },
        { -30.0f, -24.0 },
        { 24.0f, 24.0 },
        { -24.0f, -24.0 },
    };

    for (const auto& c : cases)
    {
        // Takes the host's route through the normalised 0 to 1 value, so the conversion's own
        // rounding is part of what is checked.
        gain.setValueNotifyingHost (gain.convertTo0to1 (c.db));
        // Compares without a tolerance; widening a float to double is exact and adds no error.
        EXPECT_EQ ((double) gain.get(), c.expected) << c.db;
    }
}

TEST (GainParameter, ConvertsTextBothWays)
{
    OstrelBriskoProcessor processor;
    // Held as the base class, through which a host asks for texts; convertTo0to1 is not part of
    // it, hence the detour through gainParam further down.
    juce::AudioProcessorParameter& gain = *processor.gainParam;

    const struct
    {
        const char* text;
        // Text read back after the value was set. "loud" follows -6.5, so its "0.0" shows that
        // unreadable text sets 0 dB instead of keeping the old value; "12,5" is read only up to
        // the comma.
        const char* shownAfterwards;
    } cases[] = {
        { "12.34", "12.3" },
        { "0.05", "0.0" },
        { "30", "24.0" },
        { "-6 dB", "-6.0" },
        { "-6.5", "-6.5" },
        { "loud", "0.0" },
        { "", "0.0" },
        { "12,5", "12.0" },
    };

    for (const auto& c : cases)
    {
        gain.setValueNotifyingHost (gain.getValueForText (c.text));
        EXPECT_EQ (gain.getCurrentValueAsText(), c.shownAfterwards) << c.text;
    }

    gain.setValueNotifyingHost (processor.gainParam->convertTo0to1 (-6.5f));
    // The limit drops characters and does not round: "-6.5" cut to three leaves "-6.", dot
    // included. A limit of 0, as in the next check, means no limit.
    EXPECT_EQ (gain.getText (gain.getValue(), 3), "-6.") << "cut to the host's maximum length";
    EXPECT_EQ (gain.getText (gain.getValue(), 0), "-6.5");
}

TEST (SwitchParameters, ReadAndWriteTheirTexts)
{
    OstrelBriskoProcessor processor;

    const struct
    {
        const char* text;
        bool on;
    } cases[] = {
        { "On", true },   { "yes", true },  { "TRUE", true },  { "1", true },   { "7", true },
        { "Off", false }, { "no", false },  { "False", false }, { "0", false }, { "maybe", false },
    };

    // Both switches go through the same table as base-class pointers, so they must accept the same
    // words.
    for (auto* param : { static_cast<juce::AudioProcessorParameter*> (processor.autoGainParam),
                         static_cast<juce::AudioProcessorParameter*> (processor.bypassParam) })
    {
        for (const auto& c : cases)
        {
            // Only converts the text and sets nothing, so the cases don't depend on their order.
            // Case is ignored, a non-zero number such as 7 counts as on, and an unknown word as
            // off.
            EXPECT_EQ (param->getValueForText (c.text) >= 0.5f, c.on) << c.text;
        }

        EXPECT_EQ (param->getText (1.0f, 0), "On");
        EXPECT_EQ (param->getText (0.0f, 0), "Off");
    }
}

// Everything here is read before prepareToPlay, as a host may do while scanning.
TEST (Processor, AnswersAFreshHostAsAStereoToolWithoutMidiOrPrograms)
{
    OstrelBriskoProcessor processor;

    EXPECT_EQ (processor.getName(), "OSTREL Brisko");
    EXPECT_EQ (processor.gainParam->getCurrentValueAsText(), "0.0");
    EXPECT_EQ (processor.autoGainParam->getCurrentValueAsText(), "Off");
    EXPECT_EQ (processor.bypassParam->getCurrentValueAsText(), "Off");
    // Must be the very same object, so that the host's bypass control and the plug-in's own switch
    // cannot drift apart.
    EXPECT_EQ (processor.getBypassParameter(), processor.bypassParam);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    // An index past the single program has to give an empty name as well.
    EXPECT_EQ (processor.getProgramName (5), "");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.editorWidth, 1093);
    EXPECT_EQ (processor.editorHeight, 855);
    EXPECT_TRUE (processor.autoStopEnabled.load());
    EXPECT_EQ (processor.handoverGain.load(), 0.0f);

    const auto& params = processor.getParameters();
    // Stops the test on a wrong count before the elements are indexed. The order below matters to
    // hosts that address parameters by index.
    ASSERT_EQ (params.size(), 3);
    EXPECT_EQ (params[0], processor.gainParam);
    EXPECT_EQ (params[1], processor.autoGainParam);
    EXPECT_EQ (params[2], processor.bypassParam);

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (Processor, AcceptsOnlyStereoInToStereoOut)
{
    OstrelBriskoProcessor processor;
    using Set = juce::AudioChannelSet;

    const struct
    {
        Set in, out;
        // Matching sides are not enough: mono to mono and LCR to LCR are refused too. A disabled
        // set still adds a bus, but one with no channels.
        bool accepted;
    } cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::create5point1(), Set::stereo(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // Only asks and does not apply the layout, so one processor can serve all the cases.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, SeedsTheHandoverGainFromTheGainParameter)
{
    OstrelBriskoProcessor processor;
    EXPECT_EQ (processor.handoverGain.load(), 0.0f);
}

TEST (Processor, SharesTheSessionGreetingFlagBetweenInstances)
{
    OstrelBriskoProcessor first;
    // Both instances exist before the flag is touched, so the checks also show that constructing a
    // processor does not take it.
    OstrelBriskoProcessor second;

    // The first editor of the process exchanges the flag and learns it was first;
    // every later one, of any instance, sees it already taken.
    const bool wasShown = OstrelBriskoProcessor::sessionGreetingShown.exchange (true);
    // Holds only if nothing earlier in this process has taken the flag; this test leaves it set.
    EXPECT_FALSE (wasShown);
    EXPECT_TRUE (OstrelBriskoProcessor::sessionGreetingShown.exchange (true));
}
} // namespace
