#pragma once

// What the engine tests share: a host-like driver for the processor (a play
// head the test controls, blocks of generated audio, parameter changes the way
// a host makes them) and a few signals.

#include "PluginProcessor.h"

#include <cmath>
#include <functional>
#include <optional>

namespace ostrel::test
{
// A transport the test sets: playing or stopped, or no position at all.
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    bool playing = false;
    bool hasPosition = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

// A stereo sine with its phase kept from block to block.
struct Sine
{
    float amplitude = 0.5f;
    double frequency = 1000.0;
    double sampleRate = 48000.0;
    double phase = 0.0;

    void fill (juce::AudioBuffer<float>& buffer)
    {
        const auto step = juce::MathConstants<double>::twoPi * frequency / sampleRate;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = amplitude * (float) std::sin (phase);
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, x);
        }
    }
};

inline float dbToAmplitude (float db) { return std::pow (10.0f, db / 20.0f); }

// Drives one processor as a host would: prepared at a rate and block size,
// with a test play head, fed blocks of a signal.
class Driver
{
public:
    explicit Driver (double sampleRateIn = 48000.0, int blockSizeIn = 512)
        : sampleRate (sampleRateIn), blockSize (blockSizeIn), block (2, blockSizeIn)
    {
        processor.setPlayHead (&playHead);
        prepare();
        sine.sampleRate = sampleRate;
    }

    ~Driver() { processor.setPlayHead (nullptr); }

    void prepare()
    {
        // The framework sets the rate before it calls prepareToPlay.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    void setGainDb (float db) { processor.gainParam->setValueNotifyingHost (processor.gainParam->convertTo0to1 (db)); }
    void setAuto (bool on) { processor.autoGainParam->setValueNotifyingHost (on ? 1.0f : 0.0f); }
    void setBypass (bool on) { processor.bypassParam->setValueNotifyingHost (on ? 1.0f : 0.0f); }

    // One block of the sine (or of `fill`), processed in place; returns the output.
    juce::AudioBuffer<float>& processBlock (int numSamples = -1)
    {
        block.setSize (2, numSamples < 0 ? blockSize : numSamples, false, false, true);

        if (fill)
            fill (block);
        else
            sine.fill (block);

        lastInput.makeCopyOf (block);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
        samplesProcessed += block.getNumSamples();
        return block;
    }

    // Whole blocks covering at least the given time.
    void processSeconds (double seconds)
    {
        const auto blocks = (int) std::ceil (seconds * sampleRate / blockSize);

        for (int i = 0; i < blocks; ++i)
            processBlock();
    }

    void tick() { processor.timerCallback(); }

    float publishedGainDb() const { return processor.publishedGainDb.load(); }
    float paramGainDb() const { return processor.gainParam->get(); }
    bool autoOn() const { return processor.autoGainParam->get(); }

    double sampleRate;
    int blockSize;
    OstrelBriskoProcessor processor;
    TestPlayHead playHead;
    Sine sine;
    std::function<void (juce::AudioBuffer<float>&)> fill;
    juce::AudioBuffer<float> block;
    juce::AudioBuffer<float> lastInput;
    juce::int64 samplesProcessed = 0;
};
} // namespace ostrel::test
