#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Gated loudness of the last ten seconds: a level histogram of every input
// sample over a ring of 100 frames of 0.1 s, averaged over the samples that
// lie within 24 dB of the window's loudest sample level. Sine-referenced.
// Audio thread only, except prepare() and the reset() of releaseResources().
class AdaptiveRmsCalculator
{
public:
    static constexpr int kNumBins = 1001;
    static constexpr float kBinWidthDb = 0.1f;
    static constexpr float kMinDb = -100.0f;
    static constexpr int kNumFrames = 100;
    static constexpr double kFrameSeconds = 0.1;
    static constexpr float kGateRangeDb = 24.0f;
    static constexpr float kSineRmsOffsetDb = 3.0103f;
    static constexpr float kEmptyResultDb = -96.9897f;

    struct HistogramFrame
    {
        std::array<std::int32_t, kNumBins> binCounts {};
        std::array<double, kNumBins> binEnergy {};
        float maxLevelDb = kMinDb;

        void clear() noexcept;
    };

    AdaptiveRmsCalculator();

    // Message thread, before processing: sizes the ring, then reset().
    void prepare (double sampleRate);
    void reset() noexcept;

    // Adds one block, sample by sample; left and right are the input before any gain.
    void process (const float* left, const float* right, int numSamples) noexcept;

    // Gated loudness in dB (kEmptyResultDb when nothing can be averaged).
    float getAdaptiveRmsDb() const noexcept;

    // Histogram bin of a level in dB (single precision, nearest 0.1 dB step).
    static int binOfLevel (float levelDb) noexcept;

    int getFrameLengthSamples() const noexcept { return frameLengthSamples; }
    float getWindowMaxDb() const noexcept { return windowMaxDb; }
    int getFilledFrames() const noexcept { return filledFrames; }

private:
    void closeFrame() noexcept;

    std::vector<HistogramFrame> frames;
    int writeIndex = 0;
    int filledFrames = 0;
    HistogramFrame currentFrame;
    int samplesInFrame = 0;
    int frameLengthSamples = 4410;
    std::array<std::int64_t, kNumBins> totalCounts {};
    std::array<double, kNumBins> totalEnergy {};
    float windowMaxDb = kMinDb;
};
