#pragma once

#include "Levels.h"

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
    static constexpr float kMinDb = ostrel::kFloorDb;   // the lowest bin: the level floor
    static constexpr int kNumFrames = 100;
    static constexpr double kFrameSeconds = 0.1;
    static constexpr float kGateRangeDb = 24.0f;
    static constexpr float kSineRmsOffsetDb = 3.0103f;
    static constexpr float kEmptyResultDb = -96.9897f;

    struct HistogramFrame
    {
        std::array<std::int32_t, kNumBins> binCounts {};
        std::array<double, kNumBins> binEnergy {};  // sum of the squared sample levels
        float maxLevelDb = kMinDb;                  // dB, loudest sample level of the frame

        void clear() noexcept;
    };

    AdaptiveRmsCalculator();

    // Message thread, before processing: sizes the ring, then reset().
    void prepare (double sampleRate);
    void reset() noexcept;

    // Adds one block, sample by sample; left and right are the input before any
    // gain. An instant whose level is not a finite number (a NaN or infinite
    // sample, or a sum of squares beyond the float range) counts as digital
    // silence, so one bad sample cannot poison ten seconds of history.
    void process (const float* left, const float* right, int numSamples) noexcept;

    // Gated loudness in dB (kEmptyResultDb when nothing can be averaged).
    float getAdaptiveRmsDb() const noexcept;

    // Histogram bin of a level in dB (single precision, nearest 0.1 dB step).
    static int binOfLevel (float levelDb) noexcept;

    // The bin a sample of RMS amplitude v (>= 0) is counted in, or -1 when its
    // level 20 * log10 (v) lies below -100 dB (or v is 0): levelOf() followed by
    // binOfLevel(), as process() counts it. binOfAmplitude() finds the same bin
    // without a logarithm, from a table of the smallest amplitude of every bin.
    static int binOfAmplitude (float v) noexcept;
    static int binOfAmplitudeByLevel (float v) noexcept;

    // 20 * log10 (v) in single precision.
    static float levelOf (float v) noexcept;

    // False while no completed frame in the window held a sample above -100 dB,
    // that is while getAdaptiveRmsDb() can only give kEmptyResultDb.
    bool hasMeasurement() const noexcept { return windowMaxDb > kMinDb; }

    int getFrameLengthSamples() const noexcept { return frameLengthSamples; }
    float getWindowMaxDb() const noexcept { return windowMaxDb; }
    int getFilledFrames() const noexcept { return filledFrames; }
    int getSamplesInFrame() const noexcept { return samplesInFrame; }

private:
    void addSamples (const float* left, const float* right, int numSamples) noexcept;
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

    // The gated loudness changes only when a frame closes; it is worked out at
    // the first query after that and kept until the next close or reset.
    mutable float cachedResultDb = kEmptyResultDb;
    mutable bool resultIsStale = true;
};
