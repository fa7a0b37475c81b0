// What one telemetry call costs the editor's timer (it builds ~30 a second),
// against a reference measured in the same run: the same fifteen fields
// written with the framework's own number-to-text conversion, which the
// editor does not use because it follows the process's C++ locale.
//
//   build/benchmarks/editor_benchmark

#include "PluginEditor.h"

#include <benchmark/benchmark.h>

#include <iomanip>
#include <iostream>
#include <map>

namespace
{
ostrel::bridge::TelemetrySnapshot snapshot (int i)
{
    ostrel::bridge::TelemetrySnapshot t;
    const auto wobble = (float) (i % 17) * 0.37f;
    t.rmsDb = -21.4f - wobble;
    t.outputPeakDb = -6.3f;
    t.vuDb = -22.0f - wobble;
    t.gainDb = 3.5f + wobble;
    t.maxPeakDb = -6.2f;
    t.led = 2;
    t.autoRmsDb = -21.5f;
    t.lastBlockMs = 100000;
    t.processingIdle = false;
    t.hostPlaying = true;
    t.paramGainDb = 1.5f;
    t.autoValue = 1.0f;
    t.firstShow = true;
    return t;
}

void telemetryLine (benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (ostrel::bridge::makeUpdateDspCall (snapshot (++i), 100010));
}

// The same line built with juce::String (value, 1).
juce::String referenceLine (const ostrel::bridge::TelemetrySnapshot& t)
{
    const auto one = [] (float v) { return juce::String (v, 1); };
    const auto digit = [] (bool b) { return b ? "1" : "0"; };

    juce::String s;
    s.preallocateBytes (256);
    s << "updateDsp({rms:" << one (t.rmsDb) << ",peak:" << one (t.outputPeakDb - t.gainDb) << ",vu:" << one (t.vuDb)
      << ",gain:" << one (t.gainDb) << ",maxPeak:" << one (t.maxPeakDb) << ",led:" << t.led
      << ",paramGain:" << one (t.paramGainDb) << ",auto:" << digit (t.autoValue >= 0.5f) << ",active:1"
      << ",playing:" << digit (t.hostPlaying) << ",autoRms:" << one (t.autoRmsDb)
      << ",firstShow:" << digit (t.firstShow) << ",firstLaunch:" << digit (t.firstLaunch)
      << ",bypass:" << digit (t.bypassValue >= 0.5f) << ",autoStopArmed:" << digit (t.autoStopArmed) << "});";
    return s;
}

void referenceFrameworkFormatting (benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (referenceLine (snapshot (++i)));
}

BENCHMARK (telemetryLine)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (referenceFrameworkFormatting)->Repetitions (9)->ReportAggregatesOnly (true);

// Keeps the medians for the summary.
class Collector final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                medianNs[run.run_name.function_name] = run.GetAdjustedCPUTime(); // steadier than wall time on a busy machine
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> medianNs;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);

    const auto line = collector.medianNs["telemetryLine"];
    const auto reference = collector.medianNs["referenceFrameworkFormatting"];

    if (line > 0 && reference > 0)
        std::cout << std::fixed << std::setprecision (2) << "\ntelemetry line: " << line << " ns of CPU, "
                  << line / reference << " x the framework-formatted reference (" << reference << " ns); "
                  << "30 a second take " << std::setprecision (5) << line * 30.0 / 1.0e7
                  << " % of one core\n";

    benchmark::Shutdown();
    return 0;
}
