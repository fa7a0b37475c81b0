#pragma once

// Plays audio through the plug-in's processor the way a host does, only
// faster than real time: a transport we control, host-sized blocks, the
// processor's 50 ms timer ticking on the audio's clock, and at the end the
// transport stopped so that the auto-stop hands the learnt gain over exactly
// as it does in a session.

#include "PluginProcessor.h"

#include <array>
#include <functional>
#include <vector>

namespace ostrel::stage
{
// Where the audio comes from: stereo blocks (a mono file already doubled onto
// both channels), read in order.
class BlockSource
{
public:
    virtual ~BlockSource() = default;
    virtual juce::int64 getLengthInSamples() const = 0;

    // Fills the first numSamples of both channels of `block` with the samples
    // starting at `position`; false on a read error.
    virtual bool read (juce::AudioBuffer<float>& block, juce::int64 position, int numSamples) = 0;
};

// Where processed blocks go (render and stage write them to a file).
class BlockSink
{
public:
    virtual ~BlockSink() = default;
    virtual bool write (const juce::AudioBuffer<float>& block, int numSamples) = 0;
};

enum class GainMode
{
    automatic, // AUTO from the first sample, as when AUTO is switched on before pressing play
    manual     // MANUAL at a fixed gain, reached before the first sample
};

struct RunSettings
{
    GainMode mode = GainMode::automatic;
    float manualGainDb = 0.0f;        // MANUAL: the knob position, dB
    int blockSize = 512;              // samples per processBlock call
};

// One block as the plug-in reported it, and the level the tool measured at its output.
struct BlockTrace
{
    float endSeconds = 0.0f;          // end of the block from the start of the file
    float inputRmsDb = -100.0f;       // published windowed RMS of the input, 300 ms
    float loudnessDb = -100.0f;       // published adaptive loudness (AUTO)
    float gainDb = 0.0f;              // published applied gain
    float outputPeakDb = -100.0f;     // sample peak of the processed block
    std::int8_t lamp = 0;             // published lamp state 0...5
    bool clipped = false;             // the -1 dBFS clip of AUTO was reached in this block
};

constexpr int kNumLampStates = 6;

struct RunResult
{
    double sampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    GainMode mode = GainMode::automatic;

    float gainDb = 0.0f;              // gain_db after the transport stop: the learnt gain in AUTO
    float autoGainDb = 0.0f;          // AUTO: the gain AUTO was applying when the transport stopped
    bool armed = false;               // AUTO: the auto-stop was armed just before the stop
    bool handedOver = false;          // AUTO: the stop handed the gain over and switched AUTO off
    float loudnessDb = -100.0f;       // AUTO: adaptive loudness at the end
    float peakDb = -100.0f;           // loudest block peak of the input, dBFS
    float maxPeakDb = -100.0f;        // the plug-in's peak hold at the end, dBFS
    float outputPeakDb = -100.0f;     // sample peak of everything the processor put out, dBFS
    std::array<double, kNumLampStates> lampSeconds {};
    bool clipEngaged = false;         // AUTO: an output sample sat at the -1 dBFS clip level
    juce::int64 clippedSamples = 0;   // sample instants at the clip level

    std::vector<BlockTrace> trace;

    double getDurationSeconds() const { return sampleRate > 0.0 ? (double) lengthInSamples / sampleRate : 0.0; }
};

using ProgressCallback = std::function<void (double fraction)>;

// Runs the whole source through a fresh processor. The sink, if any, receives
// every processed block of the file (never the silent lead-in of MANUAL).
// Returns false with `error` set when the source cannot be read.
bool runSession (BlockSource& source, double sampleRate, const RunSettings& settings,
                 BlockSink* sink, const ProgressCallback& progress,
                 RunResult& result, juce::String& error);

// The output limit of AUTO, -1 dBFS: a processed sample at this magnitude was clipped.
constexpr float kAutoClipLevel = 0.8912509f;
} // namespace ostrel::stage
