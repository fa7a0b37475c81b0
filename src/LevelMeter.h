#pragma once

#include "Levels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Input levels of each block before any gain: the block's sample peak, the RMS
// over a 300 ms sliding window and a 300 ms exponentially averaged RMS, both
// sine-referenced. Audio thread only, except prepare() and the reset() of
// releaseResources().
class LevelMeter
{
public:
    static constexpr double kMeterSeconds = 0.3;
    static constexpr float kSineOffsetDb = 3.01f;
    static constexpr float kRmsFloorDb = -96.99f;
    static constexpr int kMaxMeterChannels = 32;

    LevelMeter();

    void prepare (double sampleRate);
    void reset() noexcept;

    // Measures one block (at most the first 32 channels). A sample instant at
    // which any channel is NaN or infinite counts as digital silence, so one
    // bad sample cannot leave the readings broken for the length of the window.
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getPeakDb() const noexcept { return peakDb; }
    float getRmsDb() const noexcept { return rmsDb; }
    float getVuDb() const noexcept { return vuDb; }
    int getWindowLength() const noexcept { return windowLength; }

    // Lamp state from the input peak and windowed RMS plus the applied gain.
    enum Lamp
    {
        lampSilent = 0,
        lampLow = 1,
        lampMatched = 2,
        lampHigh = 3,
        lampTooHigh = 4,
        lampClip = 5
    };

    static int lampState (float peakDb, float rmsDb, float gainDb) noexcept;

private:
    void measure (const float* const* channels, int numChannels, int numSamples) noexcept;
    static float sineReferencedDb (double meanPower) noexcept;

    double sampleRate = 44100.0;
    std::vector<double> powerHistory;  // per-sample powers of the last windowLength samples
    double runningSum = 0.0;           // sum of powerHistory
    int windowLength = 1;              // samples
    int writeIndex = 0;
    double averagedPower = 0.0;
    double averagingCoefficient = 0.0;
    float peakDb = ostrel::kFloorDb;           // dBFS
    float rmsDb = ostrel::kFloorDb;            // dB, sine-referenced
    float vuDb = ostrel::kFloorDb;             // dB, sine-referenced
    bool historyIsClear = true;        // powerHistory holds only zeros; spares bypassed blocks the refill
};
