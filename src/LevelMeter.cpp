/*
 * Measures a block's peak, a sliding-window RMS and an exponentially averaged level, and maps
 * levels plus gain to a lamp. Each sample instant is reduced to its mean power across channels,
 * which feeds both a ring of past powers with a running sum and a one-pole average. These carry
 * over from block to block, while the peak starts afresh each time. prepare() sizes the ring for
 * the sample rate and must precede measuring at a new rate.
 */
#include "LevelMeter.h"

#include "Levels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

LevelMeter::LevelMeter()
    : powerHistory (1, 0.0)
{
}

void LevelMeter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    windowLength = std::max (1, (int) std::lround (kMeterSeconds * sampleRate));
    powerHistory.assign ((size_t) windowLength, 0.0);
    // Applied once per sample, so the result does not depend on block size: a constant input is 63
    // % reached after kMeterSeconds.
    averagingCoefficient = 1.0 - std::exp (-1.0 / (kMeterSeconds * sampleRate));
    historyIsClear = true;
    reset();
}

void LevelMeter::reset() noexcept
{
    // Refilling the ring is skipped when nothing has been measured since it was last zeroed, as
    // right after prepare().
    if (! historyIsClear)
        std::fill (powerHistory.begin(), powerHistory.end(), 0.0);

    historyIsClear = true;
    runningSum = 0.0;
    writeIndex = 0;
    averagedPower = 0.0;
    peakDb = ostrel::kFloorDb;
    rmsDb = ostrel::kFloorDb;
    vuDb = ostrel::kFloorDb;
}

void LevelMeter::process (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = std::min (buffer.getNumChannels(), kMaxMeterChannels);
    const auto numSamples = buffer.getNumSamples();

    // An empty block leaves the previous readings standing.
    if (numChannels <= 0 || numSamples <= 0)
        return;

    measure (buffer.getArrayOfReadPointers(), numChannels, numSamples);
}

void LevelMeter::measure (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto scale = 1.0 / numChannels;
    auto* history = powerHistory.data();
    auto sum = runningSum;
    auto averaged = averagedPower;
    const auto coefficient = averagingCoefficient;
    auto index = writeIndex;
    float blockPeak = 0.0f;

    historyIsClear = false;

    // The sliding window and the exponential average are serial chains, one
    // step per sample; the power and peak of each instant are worked out in the
    // same loop, where they cost nothing while the chains wait.
    const auto step = [&] (double p, float peak, int slot) noexcept
    {
        // False for NaN as well as infinity. One such value would stay in the running sum and the
        // average for good, so the whole instant counts as silence, peak included.
        const auto finite = p <= DBL_MAX;
        p = finite ? p : 0.0;
        blockPeak = std::max (blockPeak, finite ? peak : 0.0f);
        sum = (p - history[slot]) + sum;
        history[slot] = p;
        averaged = averaged + (p - averaged) * coefficient;
    };

    for (int start = 0; start < numSamples;)
    {
        // Stops at the ring's end so that slots need no wrap per sample: with a window of 100,
        // index 90 and 25 samples, the runs are 10 and 15.
        const auto run = std::min (numSamples - start, windowLength - index);

        if (numChannels == 2)
        {
            const auto* left = channels[0] + start;
            const auto* right = channels[1] + start;

            for (int i = 0; i < run; ++i)
            {
                const auto l = (double) left[i];
                const auto r = (double) right[i];
                step ((l * l + r * r) * scale, std::max (std::abs (left[i]), std::abs (right[i])), index + i);
            }
        }
        else
        {
            for (int i = 0; i < run; ++i)
            {
                auto p = 0.0;
                auto peak = 0.0f;

                for (int ch = 0; ch < numChannels; ++ch)
                {
                    const auto x = channels[ch][start + i];
                    p += (double) x * (double) x;
                    peak = std::max (peak, std::abs (x));
                }

                step (p * scale, peak, index + i);
            }
        }

        start += run;
        index += run;

        if (index == windowLength)
            index = 0;
    }

    runningSum = sum;
    averagedPower = averaged;
    writeIndex = index;

    peakDb = ostrel::gainToDecibels (blockPeak);
    // Divides by the full window even while it still holds zeros from a reset, so the reading
    // climbs until the ring has filled.
    rmsDb = sineReferencedDb (runningSum / windowLength);
    vuDb = sineReferencedDb (averagedPower);
}

float LevelMeter::sineReferencedDb (double meanPower) noexcept
{
    // Adding and subtracting powers can leave the sum a hair below zero through rounding, and its
    // root would be NaN.
    const auto rms = (float) std::sqrt (meanPower < 0.0 ? 0.0 : meanPower);

    if (! (rms > 0.0f))
        return kRmsFloorDb;

    // The floor applies before the offset, so the lowest result here is kFloorDb plus
    // kSineOffsetDb.
    return std::max (20.0f * std::log10 (rms), ostrel::kFloorDb) + kSineOffsetDb;
}

int LevelMeter::lampState (float peakDb, float rmsDb, float gainDb) noexcept
{
    const auto outPeak = peakDb + gainDb;
    const auto outRms = rmsDb + gainDb;

    // Peak is tested first and overrides RMS: peak -6, RMS -24 and gain +6 give 0 and -18, so clip
    // rather than matched.
    if (outPeak >= -0.1f)
        return lampClip;
    if (outRms > -10.0f)
        return lampTooHigh;
    if (outRms > -16.0f)
        return lampHigh;
    // Both ends belong to matched: exactly -16 falls through the test above, and exactly -20
    // passes here.
    if (outRms >= -20.0f)
        return lampMatched;
    if (outRms >= -40.0f)
        return lampLow;
    return lampSilent;
}
