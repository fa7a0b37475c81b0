#include "OfflineSession.h"

#include <cmath>

namespace ostrel::stage
{
namespace
{
constexpr double kTimerPeriodSeconds = 0.05;  // the processor's timer period
constexpr int kTicksAfterStop = 4;            // 200 ms of ticks after the stop: the hand-over takes the first
constexpr double kMaxLeadInSeconds = 1.0;     // bound on the silent lead-in of MANUAL

// The transport of our host: playing or stopped, as the session sets it.
class OfflinePlayHead final : public juce::AudioPlayHead
{
public:
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

float peakOf (const juce::AudioBuffer<float>& block, int numSamples)
{
    auto peak = 0.0f;

    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        peak = std::max (peak, block.getMagnitude (ch, 0, numSamples));

    return peak;
}

// Sample instants at which the processed block sits at the clip level.
int countClipped (const juce::AudioBuffer<float>& block, int numSamples)
{
    auto count = 0;
    const auto* left = block.getReadPointer (0);
    const auto* right = block.getReadPointer (1);

    for (int i = 0; i < numSamples; ++i)
        if (std::abs (left[i]) >= kAutoClipLevel || std::abs (right[i]) >= kAutoClipLevel)
            ++count;

    return count;
}

// One processor, driven as a host drives it.
class OfflineHost
{
public:
    OfflineHost (double sampleRateIn, int blockSizeIn)
        : sampleRate (sampleRateIn),
          blockSize (blockSizeIn),
          tickSamples (std::max<juce::int64> (1, std::llround (kTimerPeriodSeconds * sampleRateIn)))
    {
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    ~OfflineHost() { processor.setPlayHead (nullptr); }

    // The timer's 50 ms tick, on the audio's clock.
    void tick() { processor.timerCallback(); }

    // AUTO switched on while the transport stands, through the same path as
    // the editor's switch and host automation; the timer sees it at its next
    // tick and has the first block start AUTO from the knob's gain.
    void switchAutoOn()
    {
        tick();
        processor.autoGainParam->setValueNotifyingHost (1.0f);
        tick();
    }

    void setKnobGainDb (float db)
    {
        auto& gain = *processor.gainParam;
        gain.setValueNotifyingHost (gain.convertTo0to1 (db)); // snapped to the 0.1 dB grid and limited to +-24 dB
    }

    void setPlaying (bool playing) { playHead.playing = playing; }

    void process (juce::AudioBuffer<float>& block)
    {
        processor.processBlock (block, midi);
        samplesSinceTick += block.getNumSamples();

        while (samplesSinceTick >= tickSamples)
        {
            samplesSinceTick -= tickSamples;
            tick();
        }
    }

    // The transport stops: the host keeps calling with stopped blocks (one of
    // no samples here) and the timer acts on the stop.
    void stop()
    {
        setPlaying (false);
        juce::AudioBuffer<float> empty (2, 0);
        processor.processBlock (empty, midi);

        for (int i = 0; i < kTicksAfterStop; ++i)
            tick();
    }

    OstrelBriskoProcessor processor;
    const double sampleRate;
    const int blockSize;

private:
    OfflinePlayHead playHead;
    juce::MidiBuffer midi;
    const juce::int64 tickSamples;
    juce::int64 samplesSinceTick = 0;
};
} // namespace

bool runSession (BlockSource& source, double sampleRate, const RunSettings& settings,
                 BlockSink* sink, const ProgressCallback& progress,
                 RunResult& result, juce::String& error)
{
    result = {};
    result.sampleRate = sampleRate;
    result.lengthInSamples = source.getLengthInSamples();
    result.mode = settings.mode;

    const auto automatic = settings.mode == GainMode::automatic;
    const auto blockSize = settings.blockSize;
    OfflineHost host (sampleRate, blockSize);
    auto& processor = host.processor;
    juce::AudioBuffer<float> block (2, blockSize);

    if (automatic)
    {
        host.switchAutoOn();
        host.setPlaying (true);
    }
    else
    {
        // The knob is set and the transport runs through a short silence
        // first, so the 30 ms glide from the prepared 0 dB has ended before the
        // file's first sample: the file sees one constant gain.
        host.setKnobGainDb (settings.manualGainDb);
        host.setPlaying (true);
        const auto maxLeadInBlocks = (int) std::ceil (kMaxLeadInSeconds * sampleRate / blockSize);

        for (int i = 0; i < maxLeadInBlocks; ++i)
        {
            block.clear();
            host.process (block);

            if (! processor.gainComputer.isGliding())
                break;
        }
    }

    const auto length = result.lengthInSamples;
    result.trace.reserve ((size_t) (length / blockSize + 1));
    const auto reportEvery = std::max<juce::int64> (blockSize, (juce::int64) sampleRate);
    juce::int64 nextReport = 0;

    for (juce::int64 position = 0; position < length;)
    {
        const auto numSamples = (int) std::min<juce::int64> (blockSize, length - position);
        block.setSize (2, numSamples, false, false, true);

        if (! source.read (block, position, numSamples))
        {
            error = "read error at sample " + juce::String (position);
            return false;
        }

        host.process (block);
        position += numSamples;

        const auto lamp = juce::jlimit (0, kNumLampStates - 1, (int) processor.publishedLed.load());
        const auto peakDb = processor.publishedPeakDb.load();
        const auto outputPeak = peakOf (block, numSamples);
        const auto outputPeakDb = juce::Decibels::gainToDecibels (outputPeak, -100.0f);
        const auto clipped = automatic && outputPeak >= kAutoClipLevel ? countClipped (block, numSamples) : 0;

        result.lampSeconds[(size_t) lamp] += numSamples / sampleRate;
        result.peakDb = std::max (result.peakDb, peakDb);
        result.outputPeakDb = std::max (result.outputPeakDb, outputPeakDb);
        result.clippedSamples += clipped;

        BlockTrace point;
        point.endSeconds = (float) (position / sampleRate);
        point.inputRmsDb = processor.publishedRmsDb.load();
        point.loudnessDb = processor.publishedAutoRmsDb.load();
        point.gainDb = processor.publishedGainDb.load();
        point.outputPeakDb = outputPeakDb;
        point.lamp = (std::int8_t) lamp;
        point.clipped = clipped > 0;
        result.trace.push_back (point);

        if (sink != nullptr && ! sink->write (block, numSamples))
        {
            error = "could not write the output";
            return false;
        }

        if (progress && position >= nextReport)
        {
            progress ((double) position / (double) length);
            nextReport = position + reportEvery;
        }
    }

    result.armed = processor.autoStopArmed.load();
    result.autoGainDb = processor.handoverGain.load();
    result.loudnessDb = processor.publishedAutoRmsDb.load();
    result.maxPeakDb = processor.publishedMaxPeakDb.load();
    result.clipEngaged = result.clippedSamples > 0;

    host.stop();

    result.gainDb = processor.gainParam->get();
    result.handedOver = automatic && ! processor.autoGainParam->get();

    if (progress)
        progress (1.0);

    return true;
}
} // namespace ostrel::stage
