// What one stereo sample frame costs in processBlock (512-sample blocks at
// 48 kHz) in manual mode, in automatic mode and bypassed, against a reference
// measured in the same run: a loop that only multiplies a stereo buffer by a
// smoothed gain, the least any gain stage does. Every iteration first copies
// the next block of a ten-second programme into the buffer, as a host hands
// over fresh audio; the reference does the same copy.
//
// The repetitions of all four are interleaved at random so that a busy
// machine slows them alike; the summary gives the medians and the ratios.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

// Ten seconds of a stereo programme: a few partials with slow swells over a
// little noise, peaking around -6 dBFS. Made once, read by every benchmark.
class Programme
{
public:
    Programme() { audio(); }

    static const juce::AudioBuffer<float>& audio()
    {
        static const juce::AudioBuffer<float> programme = make();
        return programme;
    }

    // Copies the next block into `block`.
    void next (juce::AudioBuffer<float>& block)
    {
        const auto& buffer = audio();

        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (block.getWritePointer (ch), buffer.getReadPointer (ch, position), sizeof (float) * kBlockSize);

        position += kBlockSize;
        if (position + kBlockSize > buffer.getNumSamples())
            position = 0;
    }

private:
    static juce::AudioBuffer<float> make()
    {
        juce::AudioBuffer<float> buffer (2, (int) kSampleRate * 10);
        std::mt19937 random (42);
        std::normal_distribution<float> noise (0.0f, 0.01f);
        const double partials[] = { 110.0, 220.5, 331.0, 440.0, 1250.0, 3100.0 };

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = i / kSampleRate;
            const auto swell = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 0.25 * t);

            for (int ch = 0; ch < 2; ++ch)
            {
                auto x = 0.0;
                for (size_t p = 0; p < std::size (partials); ++p)
                    x += std::sin (juce::MathConstants<double>::twoPi * partials[p] * t + (double) (ch + 1) * (double) p)
                       / (double) (p + 2);

                buffer.setSample (ch, i, (float) (0.5 * swell * x / 1.5) + noise (random));
            }
        }

        return buffer;
    }

    int position = 0;
};

class PlayingHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        return info;
    }
};

void reportPerFrame (benchmark::State& state)
{
    const auto frames = (double) state.iterations() * kBlockSize;
    state.SetItemsProcessed ((std::int64_t) frames);
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

//==============================================================================
// The reference: copy the block in, multiply both channels by a smoothed gain,
// one getNextValue() per frame. Steady, the loop is a plain vectorised
// multiplication; gliding (a new target every block), it is one
// multiplication per frame in a chain.
void Reference (benchmark::State& state, bool gliding)
{
    Programme programme;
    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> gain;
    gain.reset (kSampleRate, 0.03);
    gain.setCurrentAndTargetValue (0.7f);
    auto up = false;

    for (auto _ : state)
    {
        programme.next (block);
        auto* left = block.getWritePointer (0);
        auto* right = block.getWritePointer (1);

        if (gliding)
            gain.setTargetValue ((up = ! up) ? 0.5f : 0.7f);

        for (int i = 0; i < kBlockSize; ++i)
        {
            const auto g = gain.getNextValue();
            left[i] *= g;
            right[i] *= g;
        }

        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
}

enum class Mode { manual, automatic, bypassed };

void Processor (benchmark::State& state, Mode mode)
{
    Programme programme;
    PlayingHead playHead;
    auto processor = std::make_unique<OstrelBriskoProcessor>();
    processor->setPlayHead (&playHead);
    processor->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor->prepareToPlay (kSampleRate, kBlockSize);

    auto& gainParam = *processor->gainParam;
    gainParam.setValueNotifyingHost (gainParam.convertTo0to1 (-3.0f));
    processor->autoGainParam->setValueNotifyingHost (mode == Mode::automatic ? 1.0f : 0.0f);
    processor->bypassParam->setValueNotifyingHost (mode == Mode::bypassed ? 1.0f : 0.0f);

    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;

    // Twelve seconds first: the loudness window is full and frames leave it.
    for (int i = 0; i < (int) (12 * kSampleRate / kBlockSize); ++i)
    {
        programme.next (block);
        processor->processBlock (block, midi);
    }

    for (auto _ : state)
    {
        programme.next (block);
        processor->processBlock (block, midi);
        benchmark::ClobberMemory();
    }

    reportPerFrame (state);
    processor->setPlayHead (nullptr);
}

const char* const kReference = "reference: steady gain";
const char* const kGlidingReference = "reference: gliding gain";
const char* const kManual = "processBlock: MANUAL";
const char* const kAuto = "processBlock: AUTO";
const char* const kBypass = "processBlock: bypassed";

// Prints as usual and keeps the median CPU time per frame of each benchmark
// (CPU time leaves out what other guests of a shared machine take).
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medianNsPerFrame[run.run_name.function_name]
                    = run.GetAdjustedCPUTime() * nanosecondsPer (run.time_unit) / kBlockSize;
    }

    void printSummary (std::ostream& out) const
    {
        const auto steady = medianNsPerFrame.find (kReference);
        const auto gliding = medianNsPerFrame.find (kGlidingReference);
        if (steady == medianNsPerFrame.end() || gliding == medianNsPerFrame.end())
            return;

        out << "\nCPU time per stereo frame (512-sample blocks, 48 kHz), medians:\n" << std::fixed;
        for (const auto* name : { kReference, kGlidingReference, kManual, kAuto, kBypass })
        {
            const auto found = medianNsPerFrame.find (name);
            if (found == medianNsPerFrame.end())
                continue;

            out << "  " << std::left << std::setw (26) << name << std::right << std::setprecision (3) << std::setw (8)
                << found->second << " ns" << std::setprecision (2) << std::setw (9) << found->second / steady->second
                << "x steady" << std::setw (9) << found->second / gliding->second << "x gliding\n";
        }
    }

private:
    static double nanosecondsPer (benchmark::TimeUnit unit)
    {
        switch (unit)
        {
            case benchmark::kNanosecond: return 1.0;
            case benchmark::kMicrosecond: return 1.0e3;
            case benchmark::kMillisecond: return 1.0e6;
            case benchmark::kSecond: return 1.0e9;
        }
        return 1.0;
    }

    std::map<std::string, double> medianNsPerFrame;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    // Interleaved repetitions unless told otherwise.
    std::vector<char*> args (argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=12";
    args.insert (args.begin() + 1, { interleave.data(), repetitions.data() });
    auto count = (int) args.size();

    benchmark::RegisterBenchmark (kReference, Reference, false)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
    benchmark::RegisterBenchmark (kGlidingReference, Reference, true)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
    benchmark::RegisterBenchmark (kManual, Processor, Mode::manual)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
    benchmark::RegisterBenchmark (kAuto, Processor, Mode::automatic)->Unit (benchmark::kMicrosecond)->MinTime (0.1);
    benchmark::RegisterBenchmark (kBypass, Processor, Mode::bypassed)->Unit (benchmark::kMicrosecond)->MinTime (0.1);

    benchmark::Initialize (&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary (std::cout);
    benchmark::Shutdown();
    return 0;
}
