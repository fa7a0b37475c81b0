/*
 * Turns a gain in dB into a per-sample linear multiplier that glides instead of stepping. The
 * setters store the limited dB value and hand its linear form to one multiplicative smoother;
 * applyGain() then advances that smoother by one step per sample instant. updateAutomaticGain()
 * feeds the same path from measured levels, so manual and automatic gain differ only in ramp
 * length and in who sets the target.
 */
#include "GainComputer.h"

#include "Levels.h"

#include <cmath>

namespace
{
int rampSamples (double sampleRate, double seconds) noexcept
{
    return (int) std::floor (seconds * sampleRate);
}
} // namespace

GainComputer::GainComputer()
{
    smoothedGain.reset (0);
    // A multiplicative ramp moves by ratios and cannot start from or reach 0, so the resting value
    // is unity.
    smoothedGain.setCurrentAndTargetValue (1.0f);
}

void GainComputer::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    smoothedGain.reset (rampSamples (sampleRate, kManualRampSeconds));
    gainDb = 0.0f;
    smoothedGain.setCurrentAndTargetValue (1.0f);
}

void GainComputer::setAutomatic (bool automatic) noexcept
{
    // Changing the ramp length ends any glide at its target.
    smoothedGain.reset (rampSamples (sampleRate, automatic ? kAutoRampSeconds : kManualRampSeconds));
}

void GainComputer::setTargetGainDb (float db) noexcept
{
    gainDb = ostrel::limitGainDb (db);
    // An unchanged target leaves a running glide alone; a new one starts a full-length ramp from
    // the present value.
    smoothedGain.setTargetValue (ostrel::decibelsToGain (gainDb));
}

void GainComputer::jumpToGainDb (float db) noexcept
{
    gainDb = ostrel::limitGainDb (db);
    smoothedGain.setCurrentAndTargetValue (ostrel::decibelsToGain (gainDb));
}

void GainComputer::snapToGainDb() noexcept
{
    smoothedGain.setCurrentAndTargetValue (ostrel::decibelsToGain (gainDb));
}

float GainComputer::getCurrentGainDb() const noexcept
{
    return ostrel::gainToDecibels (smoothedGain.getCurrentValue());
}

void GainComputer::applyGain (float* const* channels, int numChannels, int numSamples) noexcept
{
    // A local copy keeps the glide in registers: the samples written below
    // could otherwise alias the smoother's members.
    auto smoother = smoothedGain;
    int i = 0;

    if (numChannels == 2)
    {
        auto* left = channels[0];
        auto* right = channels[1];

        for (; i < numSamples && smoother.isSmoothing(); ++i)
        {
            const auto g = smoother.getNextValue();
            left[i] *= g;
            right[i] *= g;
        }
    }
    else
    {
        for (; i < numSamples && smoother.isSmoothing(); ++i)
        {
            const auto g = smoother.getNextValue();

            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] *= g;
        }
    }

    // Stored before the early return, or the next block would repeat this part of the glide.
    smoothedGain = smoother;

    if (i == numSamples)
        return;

    const auto g = smoother.getTargetValue();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = channels[ch];

        for (int j = i; j < numSamples; ++j)
            samples[j] *= g;
    }
}

void GainComputer::updateAutomaticGain (float adaptiveRmsDb, float windowedRmsDb, bool raiseHoldActive) noexcept
{
    auto desired = ostrel::limitGainDb (kTargetLevelDb - adaptiveRmsDb);
    const auto current = getCurrentGainDb();

    // Only raises are held back; cuts pass. With -30 dB measured, desired is 12 dB; at a current 3
    // dB under hold it becomes 3, which also stops a glide still heading upwards. The negated test
    // refuses a NaN level too.
    if (desired > current && (raiseHoldActive || ! (windowedRmsDb > kRaiseMinRmsDb)))
        desired = current;

    setTargetGainDb (desired);
}
