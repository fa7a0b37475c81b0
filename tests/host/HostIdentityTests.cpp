// What a VST3 host sees of the built bundle: the factory a scanner reads
// through the module's entry points, and the instance a session creates
// through the framework's VST3 hosting.

#include "HostHarness.h"

#include <gtest/gtest.h>

namespace
{
using namespace ostrel::host;

// Each getParentDirectory strips one level: the .so gives its architecture folder, then Contents,
// then the bundle root. A different nesting needs a different number of calls.
juce::File bundle()
{
    // <bundle>/Contents/x86_64-linux/<name>.so
    return juce::File (OSTREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The parameter binds only to an array of exactly 17 chars, so a class id literal that is not 16
// characters long fails to compile. The 17th element is the terminating null, which the loop
// leaves out.
std::array<std::uint8_t, 16> bytesOf (const char (&text)[17])
{
    std::array<std::uint8_t, 16> result {};
    for (size_t i = 0; i < 16; ++i)
        result[i] = (std::uint8_t) text[i];
    return result;
}

TEST (Factory, ReportsTheVendorAndUnicodeFlag)
{
    RawModule module (bundle());
    ASSERT_TRUE (module.isOpen()) << module.getError();

    const auto factory = module.readFactory();
    EXPECT_EQ (factory.vendor, "KESTRANE AUDIO");
    EXPECT_EQ (factory.url, "www.kestrane-audio.com");
    EXPECT_EQ (factory.email, "");
    EXPECT_EQ (factory.flags, 16); // Unicode only
}

TEST (Factory, RegistersTheProcessorAndControllerUnderTheirFixedClassIds)
{
    RawModule module (bundle());
    ASSERT_TRUE (module.isOpen()) << module.getError();
    const auto factory = module.readFactory();

    struct Expected
    {
        const char* category;
        // A reference to the array keeps its length in the type, which bytesOf needs; a plain
        // const char* would not bind to its parameter.
        const char (&cid)[17];
    };
    // The order matters: entry i is compared with the factory's class i, so the processor has to
    // be registered before the controller.
    const Expected expected[] = {
        { "Audio Module Class", "VSTOBR1ostrel br" },
        { "Component Controller Class", "VSEOBR1ostrel br" },
    };

    // The framework adds a third class ("Plugin Compatibility Class") that no
    // build setting removes; hosts that do not know it ignore it.
    ASSERT_EQ (factory.classes.size(), 3u);
    // Indexing [2] relies on the size assertion above, which ends the test on any other count. The
    // loop below covers only the first two classes, so this one is checked by category alone.
    EXPECT_EQ (factory.classes[2].category, "Plugin Compatibility Class");

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        // Adds the category to any failure message, since the same checks run for both classes.
        SCOPED_TRACE (expected[i].category);
        const auto& c = factory.classes[i];
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (c.name, "OSTREL Brisko");
        EXPECT_EQ (c.cid, bytesOf (expected[i].cid));
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        ASSERT_TRUE (c.hasInfo2);
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.subCategories, "Fx|Tools");
        EXPECT_EQ (c.vendor, "KESTRANE AUDIO");
        EXPECT_EQ (c.version, "1.0.0");
        // The SDK version string is the one of the VST3 SDK copy inside the framework.
        EXPECT_EQ (c.sdkVersion, "VST 3.7.12");
        ASSERT_TRUE (c.hasInfoW);
        EXPECT_EQ (c.nameW, "OSTREL Brisko");
    }
}

//==============================================================================
class HostedInstance : public testing::Test
{
protected:
    // Runs before each test of the fixture, so every test gets a fresh instance at its defaults.
    // When the assertion fails, GoogleTest skips the test body, which is why the tests use the
    // pointer without checking it again.
    void SetUp() override
    {
        juce::String error;
        instance = createInstance (bundle(), 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_F (HostedInstance, DescribesItselfAsAToolsEffect)
{
    const auto desc = instance->getPluginDescription();
    EXPECT_EQ (desc.name, "OSTREL Brisko");
    EXPECT_EQ (desc.manufacturerName, "KESTRANE AUDIO");
    EXPECT_EQ (desc.version, "1.0.0");
    EXPECT_EQ (desc.category, "Fx|Tools");
    EXPECT_FALSE (desc.isInstrument);
    EXPECT_EQ (desc.numInputChannels, 2);
    EXPECT_EQ (desc.numOutputChannels, 2);

    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    // A single program is not offered to the host as a program list.
    EXPECT_LE (instance->getNumPrograms(), 1);
    // The name is read only when a program exists; with none, index 0 would be out of range.
    if (instance->getNumPrograms() == 1)
        EXPECT_EQ (instance->getProgramName (0), "");
}

TEST_F (HostedInstance, ExposesTheThreeParametersUnderTheirVst3Ids)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* text;
    };
    // Defaults are normalised: 0.5 on the -24 to +24 dB range is -24 + 48 * 0.5 = 0 dB, hence the
    // text "0.0". The entries follow the order in which the instance lists its parameters.
    const Expected expected[] = {
        { "1948451134", "Gain", 0.5f, "0.0" },
        { "1660902415", "Auto Gain", 0.0f, "Off" },
        { "773352680", "Bypass", 0.0f, "Off" },
    };

    const auto params = readParameters (*instance);
    // Fatal on purpose: the loop runs over params and indexes expected with the same i, so unequal
    // sizes could read past the table.
    ASSERT_EQ (params.size(), std::size (expected));

    for (size_t i = 0; i < params.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (params[i].id, expected[i].id);
        EXPECT_EQ (params[i].name, expected[i].name);
        EXPECT_EQ (params[i].label, "");
        EXPECT_FLOAT_EQ (params[i].defaultValue, expected[i].defaultValue);
        // Nothing has touched the new instance yet, so its current value has to equal the default.
        EXPECT_FLOAT_EQ (params[i].value, expected[i].defaultValue);
        EXPECT_EQ (params[i].valueText, expected[i].text);
        EXPECT_TRUE (params[i].automatable);
    }
}

TEST_F (HostedInstance, ShowsGainValuesOnTheTenthOfADecibelGrid)
{
    auto* gain = findParameter (*instance, "1948451134");
    ASSERT_NE (gain, nullptr);

    // Normalised values come from (dB + 24) / 48. For -6.5 dB that is 17.5 / 48, about 0.3646, and
    // the text has to come back as "-6.5" with one decimal.
    const struct
    {
        float normalised;
        const char* text;
    } cases[] = {
        { 0.0f, "-24.0" }, { 1.0f, "24.0" }, { 0.5f, "0.0" }, { (24.0f - 6.5f) / 48.0f, "-6.5" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (gain->getText (c.normalised, 128), juce::String (c.text)) << c.normalised;
}

TEST_F (HostedInstance, AcceptsOnlyStereoInAndOut)
{
    using Set = juce::AudioChannelSet;
    // The one accepted row matters as much as the others: without it, a plug-in that refused every
    // layout would pass.
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), false },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (acceptsLayout (*instance, c.in, c.out), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST_F (HostedInstance, ProcessesAStereoBlockInPlace)
{
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    // The channel number shifts the phase by one radian, so left and right differ and swapped or
    // duplicated channels would be noticed.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i + (float) ch));
    // processBlock writes its output over the input, so the comparison needs a copy taken
    // beforehand.
    const juce::AudioBuffer<float> input (buffer);

    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    // Manual mode at 0 dB: unity gain, the output is the input.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i)) << ch << ":" << i;

    instance->releaseResources();
}

TEST_F (HostedInstance, RestoresParametersFromItsSavedState)
{
    auto* gain = findParameter (*instance, "1948451134");
    auto* autoGain = findParameter (*instance, "1660902415");
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (autoGain, nullptr);

    // Both values differ from their defaults, so a restore that did nothing would show. 12.5 dB
    // becomes 36.5 / 48, about 0.7604.
    gain->setValueNotifyingHost ((12.5f + 24.0f) / 48.0f);
    autoGain->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    // The state goes into a separate instance, still at its defaults, so the values read below can
    // only have come from the saved data. Bypass was never changed and has to stay "Off".
    auto second = createInstance (bundle(), 48000.0, 512, error);
    ASSERT_NE (second, nullptr) << error;
    second->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (findParameter (*second, "1948451134")->getCurrentValueAsText(), "12.5");
    EXPECT_EQ (findParameter (*second, "1660902415")->getCurrentValueAsText(), "On");
    EXPECT_EQ (findParameter (*second, "773352680")->getCurrentValueAsText(), "Off");
}

TEST (HostedInstances, SeveralCanLiveInOneHost)
{
    juce::String error;
    auto a = createInstance (bundle(), 44100.0, 256, error);
    auto b = createInstance (bundle(), 44100.0, 256, error);
    ASSERT_NE (a, nullptr) << error;
    ASSERT_NE (b, nullptr) << error;

    findParameter (*a, "1948451134")->setValueNotifyingHost (0.0f);
    EXPECT_EQ (findParameter (*a, "1948451134")->getCurrentValueAsText(), "-24.0");
    // Instance b is read after a has moved to the bottom of its range; if the two shared parameter
    // state, b would show "-24.0" instead of its default.
    EXPECT_EQ (findParameter (*b, "1948451134")->getCurrentValueAsText(), "0.0");
}
} // namespace
