#pragma once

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
    static constexpr float kFloorDb = -100.0f;
    static constexpr float kSineOffsetDb = 3.01f;
    static constexpr float kRmsFloorDb = -96.99f;
    static constexpr int kMaxMeterChannels = 32;

    LevelMeter();

    void prepare (double sampleRate);
    void reset() noexcept;
    void process (const juce::AudioBuffer<float>& buffer) noexcept;

    float getPeakDb() const noexcept { return peakDb; }
    float getRmsDb() const noexcept { return rmsDb; }
    float getVuDb() const noexcept { return vuDb; }
    int getWindowLength() const noexcept { return windowLength; }

    // Lamp state 0...5 (Silent, Low, MATCHED, High, TooHigh, CLIP) from the
    // input peak and windowed RMS plus the applied gain.
    static int lampState (float peakDb, float rmsDb, float gainDb) noexcept;

private:
    double sampleRate = 44100.0;
    std::vector<double> powerHistory;
    double runningSum = 0.0;
    int windowLength = 1;
    int writeIndex = 0;
    double averagedPower = 0.0;
    double averagingCoefficient = 0.0;
    float peakDb = kFloorDb;
    float rmsDb = kFloorDb;
    float vuDb = kFloorDb;
};
