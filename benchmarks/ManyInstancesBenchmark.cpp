// Thirty-two instances of the built bundle in one host process at 48 kHz with
// 64-sample blocks, loaded through the framework's VST3 hosting as a host
// loads them: what one round of 32 blocks costs, as a share of the 1.33 ms
// that a 64-sample block lasts, and against a reference measured in the same
// run: the same 32 blocks copied in and multiplied by a smoothed gain each.
//
// Then, unless --realtime-seconds=0, a paced run: one audio thread wakes every
// 1.33 ms, as an audio device would call it, and processes the 32 instances
// (the mix of MANUAL, AUTO and bypassed of the correctness test); it reports
// how much of each period the round took and how many rounds overran it.

#include "HostHarness.h"
#include "../tests/support/BuiltBundle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <thread>

namespace
{
using namespace ostrel::test;

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 64;
constexpr int kInstances = 32;
// Length of one block in microseconds: 1e6 * 64 / 48000 = 1333.3. Both the summary's budget share
// and the paced run's period derive from it.
constexpr double kBudgetUs = 1.0e6 * kBlockSize / kSampleRate;

// Four seconds of a programme per instance, each at its own pitch and level.
juce::AudioBuffer<float> makeProgramme (int instance)
{
    // 192000 frames are exactly 3000 blocks of 64, so a pass over the programme ends without a
    // partial block.
    juce::AudioBuffer<float> buffer (2, (int) kSampleRate * 4);
    // Instance 0 plays 80 Hz and instance 31 plays 793 Hz; the highest partial, 5.3 * 793 = 4203
    // Hz, stays far below the 24 kHz limit.
    const auto base = 80.0 + 23.0 * instance;
    const auto level = 0.05f + 0.012f * (float) instance;

    for (int n = 0; n < buffer.getNumSamples(); ++n)
    {
        const auto t = n / kSampleRate;
        const auto swell = 0.6 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 0.3 * t);
        const auto x = std::sin (juce::MathConstants<double>::twoPi * base * t)
                     + 0.5 * std::sin (juce::MathConstants<double>::twoPi * base * 2.01 * t)
                     + 0.25 * std::sin (juce::MathConstants<double>::twoPi * base * 5.3 * t);
        // The partials' amplitudes sum to 1 + 0.5 + 0.25 = 1.75, so dividing by that, with a swell
        // between 0.2 and 1.0, keeps each sample within +/- level.
        buffer.setSample (0, n, level * (float) (swell * x / 1.75));
        buffer.setSample (1, n, level * (float) (swell * x / 1.75) * 0.9f);
    }

    return buffer;
}

enum class Mode { manual, automatic, mixed };

// Owns the loaded instances and their audio. Construction does the slow work (loading, parameters,
// warm-up), so that round() holds only what is to be timed. The tracks and the MIDI buffer are
// used without locking, so only one thread at a time may call round().
struct Session
{
    struct Track
    {
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        juce::AudioBuffer<float> programme;
        juce::AudioBuffer<float> block { 2, kBlockSize };
        int position = 0;

        // Overwrites the block with the next 64 frames and wraps early enough that the following
        // copy stays inside the programme: position 191936 is still read, then 192000 + 64 exceeds
        // the length and it returns to 0.
        void next()
        {
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (block.getWritePointer (ch), programme.getReadPointer (ch, position), sizeof (float) * kBlockSize);

            position += kBlockSize;
            if (position + kBlockSize > programme.getNumSamples())
                position = 0;
        }
    };

    // Parameters are set before prepareToPlay and the warm-up, so the warm-up already runs in the
    // mode to be measured. It lasts 12 * 48000 / 64 = 9000 rounds, three whole passes of the
    // programme, which leaves every track back at position 0.
    explicit Session (Mode mode)
    {
        for (int i = 0; i < kInstances; ++i)
        {
            auto track = std::make_unique<Track>();
            juce::String error;
            track->plugin = ostrel::host::createInstance (builtBundle(), kSampleRate, kBlockSize, error);

            if (track->plugin == nullptr)
            {
                std::cerr << "cannot load the plug-in: " << error << std::endl;
                std::exit (1);
            }

            // In the mixed mode instances 3, 11, 19 and 27 are automatic and 7, 15, 23 and 31
            // bypassed, which leaves 24 manual.
            const auto automatic = mode == Mode::automatic || (mode == Mode::mixed && i % 8 == 3);
            const auto bypassed = mode == Mode::mixed && i % 8 == 7;
            auto& plugin = *track->plugin;
            // Normalised value, different for each instance: 0 for the first, 31 / 48 = 0.65 for
            // the last.
            ostrel::host::findParameter (plugin, kGainParamId)->setValueNotifyingHost ((float) (i % 48) / 48.0f);
            ostrel::host::findParameter (plugin, kAutoGainParamId)->setValueNotifyingHost (automatic ? 1.0f : 0.0f);
            ostrel::host::findParameter (plugin, kBypassParamId)->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
            plugin.prepareToPlay (kSampleRate, kBlockSize);
            track->programme = makeProgramme (i);
            tracks.push_back (std::move (track));
        }

        // Twelve seconds first: the loudness windows are full.
        for (int i = 0; i < (int) (12 * kSampleRate / kBlockSize); ++i)
            round();
    }

    // Resources are released while the plug-ins still exist; the members, and with them the
    // instances, are destroyed only after this body.
    ~Session()
    {
        for (auto& track : tracks)
            track->plugin->releaseResources();
    }

    void round()
    {
        for (auto& track : tracks)
        {
            // processBlock works in place, so the block must be refilled first; otherwise each
            // round would process the previous round's output again.
            track->next();
            track->plugin->processBlock (track->block, midi);
        }
    }

    std::vector<std::unique_ptr<Track>> tracks;
    juce::MidiBuffer midi;
};

//==============================================================================
// The reference: the same copies, then each block multiplied by a smoothed gain.
void Reference (benchmark::State& state)
{
    std::vector<juce::AudioBuffer<float>> programmes, blocks;
    // One smoother per instance, as each plug-in would have its own state.
    std::vector<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>> gains (kInstances);

    for (int i = 0; i < kInstances; ++i)
    {
        programmes.push_back (makeProgramme (i));
        blocks.emplace_back (2, kBlockSize);
        gains[(size_t) i].reset (kSampleRate, 0.03);
        // Current and target value are equal, so no ramp is running and the gains stay constant,
        // from 0.5 to 0.81. This is the steady case, the cheapest for a smoother.
        gains[(size_t) i].setCurrentAndTargetValue (0.5f + 0.01f * (float) i);
    }

    // One position serves all the programmes because they have the same length; the wrap below
    // therefore checks only the first.
    int position = 0;

    for (auto _ : state)
    {
        for (size_t i = 0; i < (size_t) kInstances; ++i)
        {
            auto& block = blocks[i];

            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (block.getWritePointer (ch), programmes[i].getReadPointer (ch, position), sizeof (float) * kBlockSize);

            auto* left = block.getWritePointer (0);
            auto* right = block.getWritePointer (1);

            for (int n = 0; n < kBlockSize; ++n)
            {
                const auto g = gains[i].getNextValue();
                left[n] *= g;
                right[n] *= g;
            }

            // Together with ClobberMemory below, this makes the written samples count as used, so
            // the compiler can't drop the multiplications.
            benchmark::DoNotOptimize (left);
            benchmark::DoNotOptimize (right);
        }

        benchmark::ClobberMemory();
        position += kBlockSize;
        if (position + kBlockSize > programmes[0].getNumSamples())
            position = 0;
    }
}

// The session is built outside the timed loop, so loading and warm-up are not measured, though
// they are repeated whenever the library calls this function. One iteration is a whole round of 32
// blocks, which makes its time directly comparable with kBudgetUs.
void Instances (benchmark::State& state, Mode mode)
{
    Session session (mode);

    for (auto _ : state)
    {
        session.round();
        benchmark::ClobberMemory();
    }
}

// These names are both the registered benchmark names and the keys by which the summary finds its
// medians.
const char* const kReference = "reference: 32 smoothed gains";
const char* const kManual = "32 instances: MANUAL";
const char* const kAuto = "32 instances: AUTO";
const char* const kMixed = "32 instances: mixed";

class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
            {
                // Factor to microseconds, the unit the benchmarks are registered with: 2000000 ns
                // * 1e-3 = 2000 us.
                const auto unit = run.time_unit == benchmark::kNanosecond ? 1.0e-3
                                : run.time_unit == benchmark::kMillisecond ? 1.0e3 : 1.0;
                // Keyed by the bare function name, since the full run name also carries settings
                // such as the minimum time. Both maps are filled together, so printSummary can use
                // wallUs.at() for any name found in cpuUs.
                cpuUs[run.run_name.function_name] = run.GetAdjustedCPUTime() * unit;
                wallUs[run.run_name.function_name] = run.GetAdjustedRealTime() * unit;
            }
    }

    void printSummary (std::ostream& out) const
    {
        // Without the reference, for example when a filter left it out, there is nothing to divide
        // by and no summary is printed. Other missing benchmarks only lose their row.
        const auto reference = cpuUs.find (kReference);
        if (reference == cpuUs.end())
            return;

        out << "\nOne round of 32 blocks of 64 samples at 48 kHz (budget " << std::fixed << std::setprecision (1)
            << kBudgetUs << " us), medians:\n";

        for (const auto* name : { kReference, kManual, kAuto, kMixed })
        {
            const auto found = cpuUs.find (name);
            if (found == cpuUs.end())
                continue;

            // A median of 400 us CPU would show as 100 * 400 / 1333.3 = 30.0 % of the budget.
            out << "  " << std::left << std::setw (30) << name << std::right << std::setprecision (1) << std::setw (8)
                << found->second << " us CPU" << std::setw (8) << wallUs.at (name) << " us wall" << std::setw (7)
                << 100.0 * found->second / kBudgetUs << " % of the budget" << std::setprecision (2) << std::setw (8)
                << found->second / reference->second << "x reference\n";
        }
    }

private:
    std::map<std::string, double> cpuUs, wallUs;
};

// One audio thread woken every block period, as a device calls a host.
void pacedRun (double seconds)
{
    // Loaded and warmed up on the calling thread before the audio thread starts, so none of that
    // counts against a deadline.
    Session session (Mode::mixed);
    // Ten seconds give 10 * 48000 / 64 = 7500 rounds.
    const auto rounds = (int) (seconds * kSampleRate / kBlockSize);
    std::vector<double> shares;
    // Reserved up front so that push_back doesn't allocate inside the paced loop.
    shares.reserve ((size_t) rounds);
    int overruns = 0;

    std::thread audio ([&]
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::nanoseconds ((long long) (kBudgetUs * 1000.0));
        // The deadline is the end of the current period, an absolute time, so sleep errors don't
        // add up from round to round.
        auto deadline = clock::now() + period;

        for (int r = 0; r < rounds; ++r)
        {
            const auto start = clock::now();
            session.round();
            const auto took = std::chrono::duration<double, std::micro> (clock::now() - start).count();
            shares.push_back (took / kBudgetUs);

            // Compares with the deadline, not with the time the round took, so a late wake-up can
            // cause an overrun even when the share is below 100 %. Restarting the schedule from
            // now keeps one late round from making the following ones late too.
            if (clock::now() > deadline)
            {
                ++overruns;
                deadline = clock::now();
            }

            std::this_thread::sleep_until (deadline);
            deadline += period;
        }
    });
    // shares and overruns are written by the audio thread without a lock; they may be read only
    // after this join.
    audio.join();

    std::sort (shares.begin(), shares.end());
    // Picks from the sorted shares, rounding the index down: with 7500 rounds the 99th percentile
    // is index 0.99 * 7499 = 7424.
    const auto at = [&shares] (double q) { return 100.0 * shares[(size_t) (q * (double) (shares.size() - 1))]; };
    std::cout << std::fixed << std::setprecision (1)
              << "\nPaced run, " << seconds << " s (" << rounds << " rounds of 32 instances, mixed modes), "
              << "share of the " << kBudgetUs << " us period used:\n"
              << "  median " << at (0.5) << " %   99th percentile " << at (0.99) << " %   99.9th " << at (0.999)
              << " %   largest " << at (1.0) << " %\n"
              << "  rounds that overran their period: " << overruns << " of " << rounds << "\n";
}
} // namespace

int main (int argc, char** argv)
{
    // Must outlive every plug-in instance, so it is created first and lasts until main returns.
    const juce::ScopedJuceInitialiser_GUI juce;

    double realtimeSeconds = 10.0;
    std::vector<char*> args { argv[0] };
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=8";
    // The defaults come before the user's arguments, so a repeated flag on the command line wins.
    // args holds pointers into these strings, which must stay alive and unchanged.
    args.insert (args.end(), { interleave.data(), repetitions.data() });

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);

        // rfind from position 0 tests for a prefix, 19 characters long. This option is consumed
        // here and not passed on to the benchmark library.
        if (arg.rfind ("--realtime-seconds=", 0) == 0)
            realtimeSeconds = std::stod (arg.substr (19));
        else
            args.push_back (argv[i]);
    }

    auto count = (int) args.size();

    benchmark::RegisterBenchmark (kReference, Reference)->Unit (benchmark::kMicrosecond)->MinTime (0.2);
    benchmark::RegisterBenchmark (kManual, Instances, Mode::manual)->Unit (benchmark::kMicrosecond)->MinTime (0.2);
    benchmark::RegisterBenchmark (kAuto, Instances, Mode::automatic)->Unit (benchmark::kMicrosecond)->MinTime (0.2);
    benchmark::RegisterBenchmark (kMixed, Instances, Mode::mixed)->Unit (benchmark::kMicrosecond)->MinTime (0.2);

    benchmark::Initialize (&count, args.data());
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printSummary (std::cout);
    benchmark::Shutdown();

    // Runs after the benchmarks have finished and destroyed their sessions, so only its own 32
    // instances are loaded.
    if (realtimeSeconds > 0.0)
        pacedRun (realtimeSeconds);

    return 0;
}
