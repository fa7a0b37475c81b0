#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The gain the plug-in applies and how it moves: a 30 ms glide to gain_db in
// manual mode; in automatic mode a 0.4 s glide that aims the adaptive RMS at
// -18 dB, within +-24 dB. Audio thread only, except prepare() and the
// snapToGainDb() of releaseResources().
class GainComputer
{
public:
    static constexpr double kManualRampSeconds = 0.03;
    static constexpr double kAutoRampSeconds = 0.4;
    static constexpr float kTargetLevelDb = -18.0f;
    static constexpr float kRaiseMinRmsDb = -45.0f;
    static constexpr float kFreezeBelowRmsDb = -60.0f;
    static constexpr double kRaiseHoldSeconds = 0.5;

    GainComputer();

    void prepare (double sampleRate);
    void setAutomatic (bool automatic) noexcept;
    void setTargetGainDb (float db) noexcept;
    void jumpToGainDb (float db) noexcept;
    void snapToGainDb() noexcept;

    float getNextGain() noexcept { return smoothedGain.getNextValue(); }
    float getCurrentGainDb() const noexcept;
    float getGainDb() const noexcept { return gainDb; }
    bool isGliding() const noexcept { return smoothedGain.isSmoothing(); }

    // Multiplies each sample instant of the channels by the next gain, exactly
    // as getNextGain() once per instant would; once the glide has ended the
    // rest of the block is one constant multiplication.
    void applyGain (float* const* channels, int numChannels, int numSamples) noexcept;

    // The automatic rule, once per automatic block whose windowed RMS is at least -60 dB.
    void updateAutomaticGain (float adaptiveRmsDb, float windowedRmsDb, bool raiseHoldActive) noexcept;

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> smoothedGain; // linear
    float gainDb = 0.0f;       // dB, limited to +-24: the gain last commanded
    double sampleRate = 44100.0;
};
