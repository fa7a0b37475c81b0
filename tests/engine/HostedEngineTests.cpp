// The signal path of the built bundle as a host meets it: loaded through the
// framework's VST3 hosting, its parameters set through the host, the
// transport given by the host's play head, and the hand-over made by the
// plug-in's own timer on its own message thread.

#include "HostHarness.h"
#include "../support/BuiltBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kClip = 0.8912509f;

// The transport as a host reports it: playing or stopped, at the position of
// the block (the framework's VST3 hosting requires one).
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    std::atomic<bool> playing { true };
    std::atomic<juce::int64> samplePosition { 0 };

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (samplePosition.load());
        return info;
    }
};

// One hosted instance, prepared, with a play head and a sine source.
class Hosted
{
public:
    Hosted()
    {
        juce::String error;
        instance = createInstance (builtBundle(), kRate, kBlock, error);

        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }

        instance->setPlayHead (&playHead);
        instance->prepareToPlay (kRate, kBlock);
    }

    ~Hosted()
    {
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance->setPlayHead (nullptr);
        }
    }

    bool ok() const { return instance != nullptr; }

    juce::AudioProcessorParameter& param (const char* id) { return *findParameter (*instance, id); }

    void setGainDb (float db) { param (kGainParamId).setValueNotifyingHost ((db + 24.0f) / 48.0f); }
    void setSwitch (const char* id, bool on) { param (id).setValueNotifyingHost (on ? 1.0f : 0.0f); }

    // One block of the sine, with `bad` at `badAt` on the left channel if given.
    juce::AudioBuffer<float>& block (std::optional<int> badAt = std::nullopt,
                                     float bad = std::numeric_limits<float>::quiet_NaN())
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const auto x = amplitude * (float) std::sin (phase);
            phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 1000.0 / kRate, juce::MathConstants<double>::twoPi);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        if (badAt)
            buffer.setSample (0, *badAt, bad);

        input.makeCopyOf (buffer);
        instance->processBlock (buffer, midi);

        if (playHead.playing)
            playHead.samplePosition += kBlock;

        return buffer;
    }

    void play (double seconds)
    {
        for (int i = 0; i < (int) std::ceil (seconds * kRate / kBlock); ++i)
            block();
    }

    float outputLevelDb() const
    {
        return juce::Decibels::gainToDecibels (buffer.getRMSLevel (0, 0, kBlock));
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    HostPlayHead playHead;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::AudioBuffer<float> input;
    juce::MidiBuffer midi;
    float amplitude = 0.5f;
    double phase = 0.0;
};

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * kBlock) != 0)
            return false;
    return true;
}

TEST (HostedEngine, TheHostsBypassPassesTheInputBitExactly)
{
    Hosted h;
    ASSERT_TRUE (h.ok());
    h.setGainDb (12.0f);
    h.setSwitch (kAutoGainParamId, true);
    h.play (1.0);

    h.setSwitch (kBypassParamId, true);
    h.amplitude = 2.0f;

    for (int i = 0; i < 50; ++i)
    {
        h.block (i % 10 == 0 ? std::optional<int> (i) : std::nullopt);
        ASSERT_TRUE (identical (h.buffer, h.input)) << "block " << i;
    }
}

TEST (HostedEngine, TheHostsGainSettingIsAppliedExactlyAfterItsGlide)
{
    Hosted h;
    ASSERT_TRUE (h.ok());
    h.setGainDb (-6.0f);
    h.play (0.1);

    const auto& out = h.block();
    const auto gain = std::pow (10.0f, -6.0f * 0.05f);

    for (int i = 0; i < kBlock; ++i)
        ASSERT_EQ (out.getSample (0, i), h.input.getSample (0, i) * gain) << i;
}

TEST (HostedEngine, AutomaticModeBringsALoudTrackToMinus18AndNeverPastMinusOneDbfs)
{
    Hosted h;
    ASSERT_TRUE (h.ok());
    h.amplitude = 1.0f;
    h.setSwitch (kAutoGainParamId, true);

    float loudest = 0.0f;
    for (int i = 0; i < (int) (3 * kRate / kBlock); ++i)
        loudest = std::max (loudest, h.block().getMagnitude (0, kBlock));

    EXPECT_LE (loudest, kClip);
    EXPECT_NEAR (loudest, kClip, 1.0e-3f) << "the first blocks are clipped";

    // A full-scale sine reads about +0.18 dB gated, so about -18.18 dB of gain:
    // its RMS (-3 dB below its peak) lands near -21.2 dBFS.
    EXPECT_NEAR (h.outputLevelDb(), -21.19f, 0.1f);
}

TEST (HostedEngine, OneNonFiniteSampleDoesNotDestroyTheMix)
{
    for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        Hosted clean, hit;
        ASSERT_TRUE (clean.ok() && hit.ok());

        for (auto* h : { &clean, &hit })
        {
            h->setSwitch (kAutoGainParamId, true);
            h->play (1.0);
        }

        hit.block (100, bad);
        clean.block();

        // Eleven seconds: the bad instant's frame leaves the loudness window on the way.
        for (int i = 0; i < (int) (11 * kRate / kBlock); ++i)
        {
            const auto& out = hit.block();
            clean.block();

            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < kBlock; ++s)
                    ASSERT_TRUE (std::isfinite (out.getSample (ch, s))) << "block " << i;
        }

        EXPECT_NEAR (hit.outputLevelDb(), clean.outputLevelDb(), 0.05f);
    }
}

TEST (HostedEngine, StoppingTheHostTransportHandsTheLearntGainToManualMode)
{
    Hosted h;
    ASSERT_TRUE (h.ok());
    auto& autoGain = h.param (kAutoGainParamId);
    auto& gain = h.param (kGainParamId);

    h.setSwitch (kAutoGainParamId, true);
    h.play (6.0);

    h.playHead.playing = false;
    h.block();

    // The plug-in's 50 ms timer acts on the stop; give it up to two seconds.
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (autoGain.getValue() >= 0.5f && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_LT (autoGain.getValue(), 0.5f) << "automatic mode switched itself off";
    EXPECT_EQ (gain.getCurrentValueAsText(), "-12.2") << "the learnt gain, on the 0.1 dB grid";

    // The next blocks run in manual mode at that gain.
    h.playHead.playing = true;
    h.play (0.1);
    EXPECT_NEAR (h.outputLevelDb(), -6.02f - 3.01f - 12.2f, 0.05f);
}
} // namespace
