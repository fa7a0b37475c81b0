// How fast ostrel-stage analyzes: a three-minute stereo 48 kHz file (the demo
// song, looped, as 24-bit WAV in a temporary folder) read and played through
// the processor in AUTO as `analyze` does, in times real time on one core.
// Measured in the same run for context: reading the file alone, and the
// engine's processBlock in AUTO per stereo frame on audio already in memory.
//
// The repetitions are interleaved at random so that a busy machine slows them
// alike; the summary gives the medians of CPU time.

#include "AudioFiles.h"
#include "DemoSignal.h"
#include "OfflineSession.h"

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <map>

namespace
{
using namespace ostrel::stage;

constexpr double kSampleRate = 48000.0;
constexpr double kFileSeconds = 180.0;
constexpr int kBlockSize = 512;

// The file, written once for the whole run and removed at the end.
class ThreeMinuteFile
{
public:
    static const juce::File& get()
    {
        static ThreeMinuteFile instance;
        return instance.file;
    }

private:
    ThreeMinuteFile()
    {
        const auto song = makeDemoSong (kSampleRate);
        const auto length = (int) (kFileSeconds * kSampleRate);
        juce::String error;
        auto output = OutputFile::create (file, "WAV", kSampleRate, 2, { 24, false, {} }, {}, error);
        juce::AudioBuffer<float> block (2, kBlockSize);

        for (int position = 0; output != nullptr && position < length; position += kBlockSize)
        {
            const auto n = std::min (kBlockSize, length - position);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, song.getSample (ch, (position + i) % song.getNumSamples()));
            output->write (block, n);
        }

        if (output == nullptr || ! output->commit (error))
            std::cerr << "stage_benchmark: could not write the test file: " << error << "\n";
    }

    ~ThreeMinuteFile() { folder.deleteRecursively(); }

    const juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("ostrel-stage-benchmark", {}, false) };
    const juce::File file { (folder.createDirectory(), folder.getChildFile ("three-minutes.wav")) };
};

void reportRealTime (benchmark::State& state)
{
    const auto audioSeconds = (double) state.iterations() * kFileSeconds;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

// analyze, as the tool runs it for one file: open, play in AUTO, stop, hand over.
void Analyze (benchmark::State& state)
{
    const auto& file = ThreeMinuteFile::get();

    for (auto _ : state)
    {
        juce::String error;
        auto input = InputFile::open (file, error);
        RunSettings settings;
        settings.blockSize = kBlockSize;
        RunResult result;

        if (input == nullptr || ! runSession (*input, kSampleRate, settings, nullptr, {}, result, error))
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        benchmark::DoNotOptimize (result.gainDb);
    }

    reportRealTime (state);
}

// Only reading the file, block by block, as analyze reads it.
void ReadFile (benchmark::State& state)
{
    const auto& file = ThreeMinuteFile::get();
    juce::AudioBuffer<float> block (2, kBlockSize);

    for (auto _ : state)
    {
        juce::String error;
        auto input = InputFile::open (file, error);
        if (input == nullptr)
        {
            state.SkipWithError (error.toRawUTF8());
            return;
        }

        const auto length = input->getLengthInSamples();
        for (juce::int64 position = 0; position < length; position += kBlockSize)
            input->read (block, position, (int) std::min<juce::int64> (kBlockSize, length - position));

        benchmark::DoNotOptimize (block.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTime (state);
}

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

// The engine alone: processBlock in AUTO on the song in memory, 512-sample blocks.
void ProcessBlockAuto (benchmark::State& state)
{
    static const auto song = makeDemoSong (kSampleRate);
    PlayingHead playHead;
    auto processor = std::make_unique<OstrelBriskoProcessor>();
    processor->setPlayHead (&playHead);
    processor->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
    processor->prepareToPlay (kSampleRate, kBlockSize);
    processor->autoGainParam->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> block (2, kBlockSize);
    juce::MidiBuffer midi;
    auto position = 0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, song, ch, position, kBlockSize);

        position += kBlockSize;
        if (position + kBlockSize > song.getNumSamples())
            position = 0;

        processor->processBlock (block, midi);
        benchmark::ClobberMemory();
    }

    const auto frames = (double) state.iterations() * kBlockSize;
    state.counters["x_realtime"] = benchmark::Counter (frames / kSampleRate, benchmark::Counter::kIsRate);
    processor->setPlayHead (nullptr);
}

const char* const kAnalyze = "analyze: 3 min stereo 48 kHz WAV";
const char* const kRead = "reading the file only";
const char* const kEngine = "processBlock: AUTO, in memory";

// Prints as usual, then the medians as times real time and CPU time per frame.
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                if (const auto found = run.counters.find ("x_realtime"); found != run.counters.end())
                    medianRealTime[run.run_name.function_name] = found->second.value;
    }

    void printSummary (std::ostream& out) const
    {
        out << "\nOne core, CPU time, medians (512-sample blocks, 48 kHz stereo):\n" << std::fixed;

        for (const auto* name : { kAnalyze, kRead, kEngine })
        {
            const auto found = medianRealTime.find (name);
            if (found == medianRealTime.end())
                continue;

            const auto nsPerFrame = 1.0e9 / (found->second * kSampleRate);
            out << "  " << std::left << std::setw (36) << name << std::right << std::setprecision (0) << std::setw (8)
                << found->second << "x real time" << std::setprecision (2) << std::setw (10) << nsPerFrame << " ns per frame\n";
        }

        const auto analyze = medianRealTime.find (kAnalyze);
        if (analyze != medianRealTime.end())
            out << "  target: at least 1000x real time for analyze: " << (analyze->second >= 1000.0 ? "met" : "NOT met") << "\n";
    }

private:
    std::map<std::string, double> medianRealTime;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    std::vector<char*> args (argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=7";
    args.insert (args.begin() + 1, { interleave.data(), repetitions.data() });
    auto count = (int) args.size();

    ThreeMinuteFile::get();
    benchmark::RegisterBenchmark (kAnalyze, Analyze)->Unit (benchmark::kMillisecond)->MinTime (0.5);
    benchmark::RegisterBenchmark (kRead, ReadFile)->Unit (benchmark::kMillisecond)->MinTime (0.5);
    benchmark::RegisterBenchmark (kEngine, ProcessBlockAuto)->Unit (benchmark::kMicrosecond)->MinTime (0.2);

    benchmark::Initialize (&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary (std::cout);
    benchmark::Shutdown();
    return 0;
}
