// Thirty-two instances of the built bundle in one host process, as in a large
// session: 48 kHz, 64-sample blocks, each instance with an input and settings
// of its own, no editor open. Two audio threads share the instances between
// them, as a host spreads its tracks over its cores. Every output must be
// exactly what that instance alone would make of its own input.

#include "HostHarness.h"
#include "../support/BuiltBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kInstances = 32;
constexpr int kBlocks = 1500;         // 2 s of audio
constexpr int kSettledAfter = 100;    // blocks: the 30 ms glide to the gain is long over
constexpr float kClip = 0.8912509f;   // -1 dBFS, the limit in AUTO

enum class Mode { manual, automatic, bypassed };

// Instance i: its own tone and level, and (in MANUAL) its own gain. Every
// eighth is bypassed and every eighth, offset by four, runs in AUTO.
struct Setting
{
    Mode mode;
    float gainDb;      // on the parameter's 0.1 dB grid
    double frequency;  // Hz
    float amplitude;   // of the input sine, on both channels (the right one inverted)
};

Setting settingOf (int i)
{
    const auto mode = i % 8 == 7 ? Mode::bypassed : i % 8 == 3 ? Mode::automatic : Mode::manual;
    return { mode, -24.0f + 1.5f * (float) i, 97.0 + 61.0 * i, 0.02f + 0.015f * (float) i };
}

struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Setting setting;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    double phase = 0.0;

    // What went wrong first, if anything; written by the audio thread.
    std::string fault;
    float worstError = 0.0f;

    void fill()
    {
        const auto step = juce::MathConstants<double>::twoPi * setting.frequency / kRate;

        for (int n = 0; n < kBlock; ++n)
        {
            const auto x = setting.amplitude * (float) std::sin (phase + step * n);
            buffer.setSample (0, n, x);
            buffer.setSample (1, n, -x);
        }

        phase = std::fmod (phase + step * kBlock, juce::MathConstants<double>::twoPi);
    }

    void processAndCheck (int blockIndex)
    {
        fill();
        juce::AudioBuffer<float> input;
        input.makeCopyOf (buffer, true);

        plugin->processBlock (buffer, midi);

        if (! fault.empty())
            return;

        const auto gain = juce::Decibels::decibelsToGain (setting.gainDb, -100.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int n = 0; n < kBlock; ++n)
            {
                const auto in = input.getSample (ch, n);
                const auto out = buffer.getSample (ch, n);

                if (! std::isfinite (out))
                {
                    fault = "a sample that is not finite in block " + std::to_string (blockIndex);
                    return;
                }

                switch (setting.mode)
                {
                    case Mode::bypassed:
                        if (std::memcmp (&in, &out, sizeof (float)) != 0)
                            fault = "bypassed output differs from the input in block " + std::to_string (blockIndex);
                        break;

                    case Mode::automatic:
                        if (std::abs (out) > kClip)
                            fault = "AUTO output above -1 dBFS in block " + std::to_string (blockIndex);
                        break;

                    case Mode::manual:
                        if (blockIndex >= kSettledAfter)
                        {
                            const auto error = std::abs (out - in * gain);
                            worstError = std::max (worstError, error / (setting.amplitude * gain));

                            if (error > 1.0e-5f * setting.amplitude * gain)
                                fault = "output " + std::to_string (out) + " for input " + std::to_string (in)
                                      + " at " + std::to_string (setting.gainDb) + " dB in block "
                                      + std::to_string (blockIndex);
                        }
                        break;
                }

                if (! fault.empty())
                    return;
            }
        }
    }
};

TEST (ManyInstances, ThirtyTwoInstancesEachProcessTheirOwnInput)
{
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < kInstances; ++i)
    {
        auto instance = std::make_unique<Instance>();
        instance->setting = settingOf (i);

        juce::String error;
        instance->plugin = createInstance (builtBundle(), kRate, kBlock, error);
        ASSERT_NE (instance->plugin, nullptr) << "instance " << i << ": " << error;

        auto& plugin = *instance->plugin;
        const auto& s = instance->setting;
        findParameter (plugin, kGainParamId)->setValueNotifyingHost ((s.gainDb + 24.0f) / 48.0f);
        findParameter (plugin, kAutoGainParamId)->setValueNotifyingHost (s.mode == Mode::automatic ? 1.0f : 0.0f);
        findParameter (plugin, kBypassParamId)->setValueNotifyingHost (s.mode == Mode::bypassed ? 1.0f : 0.0f);
        plugin.prepareToPlay (kRate, kBlock);
        instances.push_back (std::move (instance));
    }

    // Two audio threads, each taking every other instance, block by block.
    auto audioThread = [&instances] (int first)
    {
        for (int block = 0; block < kBlocks; ++block)
            for (size_t i = (size_t) first; i < instances.size(); i += 2)
                instances[i]->processAndCheck (block);
    };

    std::thread a (audioThread, 0), b (audioThread, 1);
    a.join();
    b.join();

    float worst = 0.0f;

    for (size_t i = 0; i < instances.size(); ++i)
    {
        auto& instance = *instances[i];
        EXPECT_EQ (instance.fault, "") << "instance " << i;
        worst = std::max (worst, instance.worstError);

        // The parameters are still each instance's own.
        const auto& s = instance.setting;
        EXPECT_NEAR (findParameter (*instance.plugin, kGainParamId)->getValue(), (s.gainDb + 24.0f) / 48.0f, 1.0e-6f) << i;
        EXPECT_EQ (findParameter (*instance.plugin, kBypassParamId)->getValue() >= 0.5f, s.mode == Mode::bypassed) << i;

        instance.plugin->releaseResources();
    }

    std::cout << "32 instances: largest relative error in MANUAL " << worst << std::endl;
}
} // namespace
