// The loudness histogram finds the bin of a sample without a logarithm. This
// sweep proves, for every float amplitude a sample instant can produce, that
// the table gives exactly the bin of the single-precision level formula, and
// that the level never falls as the amplitude grows (which lets a frame's
// loudest level be taken from its loudest amplitude).

#include "AdaptiveRmsCalculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
std::uint32_t bitsOf (float v)
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

float floatOf (std::uint32_t bits)
{
    float v;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

// The bin a sample of amplitude v is counted in, straight from the formula.
int binByFormula (float level)
{
    return level >= AdaptiveRmsCalculator::kMinDb ? AdaptiveRmsCalculator::binOfLevel (level) : -1;
}

struct SweepResult
{
    std::uint64_t checked = 0;
    std::uint64_t binMismatches = 0;
    std::uint64_t levelDecreases = 0;
    float firstMismatch = 0.0f;
};

SweepResult sweep (std::uint32_t firstBits, std::uint32_t lastBits)
{
    SweepResult result;
    auto previousLevel = AdaptiveRmsCalculator::levelOf (floatOf (firstBits - 1));

    for (auto bits = firstBits;; ++bits)
    {
        const auto v = floatOf (bits);
        const auto level = AdaptiveRmsCalculator::levelOf (v);

        if (AdaptiveRmsCalculator::binOfAmplitude (v) != binByFormula (level))
        {
            if (result.binMismatches++ == 0)
                result.firstMismatch = v;
        }

        if (level < previousLevel)
            ++result.levelDecreases;

        previousLevel = level;
        ++result.checked;

        if (bits == lastBits)
            break;
    }

    return result;
}

TEST (LevelBins, TableMatchesTheLevelFormulaForEveryReachableAmplitude)
{
    // An instant's amplitude is sqrt ((l * l + r * r) * 0.5) in single precision:
    // 0, or between the root of the smallest denormal and the root of the
    // largest float (beyond that the square sum is infinite and counts as silence).
    const auto firstBits = bitsOf (std::sqrt (std::numeric_limits<float>::denorm_min()));
    const auto lastBits = bitsOf (std::sqrt (FLT_MAX));

    const auto numThreads = std::max (1u, std::thread::hardware_concurrency());
    std::vector<SweepResult> results (numThreads);
    std::vector<std::thread> threads;
    const auto span = (std::uint64_t) lastBits - firstBits + 1;

    for (unsigned t = 0; t < numThreads; ++t)
    {
        const auto from = (std::uint32_t) (firstBits + span * t / numThreads);
        const auto to = (std::uint32_t) (firstBits + span * (t + 1) / numThreads - 1);
        threads.emplace_back ([&results, t, from, to] { results[t] = sweep (from, to); });
    }

    for (auto& thread : threads)
        thread.join();

    std::uint64_t checked = 0;

    for (const auto& r : results)
    {
        checked += r.checked;
        EXPECT_EQ (r.binMismatches, 0u) << "first at amplitude " << r.firstMismatch;
        EXPECT_EQ (r.levelDecreases, 0u);
    }

    EXPECT_EQ (checked, span);

    // Silence, and the ends of the range.
    EXPECT_EQ (AdaptiveRmsCalculator::binOfAmplitude (0.0f), -1);
    EXPECT_EQ (AdaptiveRmsCalculator::binOfAmplitude (floatOf (firstBits)), -1);
    EXPECT_EQ (AdaptiveRmsCalculator::binOfAmplitude (1.0f), 1000);
    EXPECT_EQ (AdaptiveRmsCalculator::binOfAmplitude (floatOf (lastBits)), 1000);
}
} // namespace
