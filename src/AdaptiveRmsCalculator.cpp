#include "AdaptiveRmsCalculator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
std::uint32_t bitsOf (float v) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

float floatOf (std::uint32_t bits) noexcept
{
    float v;
    std::memcpy (&v, &bits, sizeof v);
    return v;
}

// The bin of a sample level is a non-decreasing function of its amplitude, so
// it can be found without a logarithm: the amplitudes are split into buckets
// by their exponent and top 8 mantissa bits (a bucket spans less than 0.034 dB,
// narrower than any bin), each bucket knows the bin of its first amplitude,
// and one comparison with the smallest amplitude of the next bin decides
// between that bin and the next. Both tables are derived from the level
// formula itself when the library loads.
struct AmplitudeBins
{
    static constexpr int kBucketShift = 15;                     // keeps 8 mantissa bits
    static constexpr std::uint32_t kLowBits = 110u << 23;       // 2^-17, about -102.4 dB
    static constexpr std::uint32_t kHighBits = 127u << 23;      // 1.0, 0 dB
    static constexpr int kLowBucket = (int) (kLowBits >> kBucketShift);
    static constexpr int kNumBuckets = (int) ((kHighBits - kLowBits) >> kBucketShift) + 1;

    // firstAmplitude[b + 1] is the smallest amplitude counted in bin b
    // (b = -1 ... 1000; entry 0 is 0, the last one is +inf).
    std::array<float, AdaptiveRmsCalculator::kNumBins + 2> firstAmplitude {};
    std::array<std::int16_t, kNumBuckets> bucketBin {};

    AmplitudeBins()
    {
        firstAmplitude[0] = 0.0f;

        for (int b = 0; b < AdaptiveRmsCalculator::kNumBins; ++b)
        {
            // Smallest positive finite float whose bin is at least b.
            std::uint32_t lo = 1, hi = 0x7f7fffffu;

            while (lo < hi)
            {
                const auto mid = lo + (hi - lo) / 2;

                if (AdaptiveRmsCalculator::binOfAmplitudeByLevel (floatOf (mid)) >= b)
                    hi = mid;
                else
                    lo = mid + 1;
            }

            firstAmplitude[(size_t) b + 1] = floatOf (lo);
        }

        firstAmplitude.back() = std::numeric_limits<float>::infinity();

        for (int k = 0; k < kNumBuckets; ++k)
        {
            const auto start = floatOf (kLowBits + ((std::uint32_t) k << kBucketShift));
            const auto firstAbove = std::upper_bound (firstAmplitude.begin() + 1, firstAmplitude.end() - 1, start);
            bucketBin[(size_t) k] = (std::int16_t) ((firstAbove - firstAmplitude.begin()) - 2);
        }
    }

    int binOf (float v) const noexcept
    {
        const auto bits = bitsOf (v) & 0x7fffffffu;
        const auto bucket = std::clamp ((int) (bits >> kBucketShift) - kLowBucket, 0, kNumBuckets - 1);
        const int base = bucketBin[(size_t) bucket];
        return base + (v >= firstAmplitude[(size_t) base + 2] ? 1 : 0);
    }
};

const AmplitudeBins& amplitudeBins()
{
    static const AmplitudeBins bins;
    return bins;
}

constexpr int kChunkSamples = 64;
} // namespace

//==============================================================================
void AdaptiveRmsCalculator::HistogramFrame::clear() noexcept
{
    binCounts.fill (0);
    binEnergy.fill (0.0);
    maxLevelDb = kMinDb;
}

AdaptiveRmsCalculator::AdaptiveRmsCalculator()
{
    amplitudeBins(); // built here, on the constructing thread, never on the audio thread
}

void AdaptiveRmsCalculator::prepare (double sampleRate)
{
    frameLengthSamples = std::max (1, (int) std::lround (kFrameSeconds * sampleRate));
    frames.resize (kNumFrames);

    for (auto& frame : frames)
        frame.clear();

    reset();
}

void AdaptiveRmsCalculator::reset() noexcept
{
    // The ring's slots are left as they are: with filledFrames at 0 no slot is
    // read again before it has been overwritten by a newly closed frame, and
    // clearing 1.2 MB here would be a spike on the audio thread at every
    // transport start.
    currentFrame.clear();
    writeIndex = 0;
    filledFrames = 0;
    samplesInFrame = 0;
    totalCounts.fill (0);
    totalEnergy.fill (0.0);
    windowMaxDb = kMinDb;
    resultIsStale = true;
}

//==============================================================================
float AdaptiveRmsCalculator::levelOf (float v) noexcept
{
    return 20.0f * std::log10 (v);
}

int AdaptiveRmsCalculator::binOfLevel (float levelDb) noexcept
{
    const auto clamped = std::max (std::min (levelDb, 0.0f), kMinDb);
    const auto bin = (int) ((clamped - kMinDb) / kBinWidthDb + 0.5f);
    return std::clamp (bin, 0, kNumBins - 1);
}

int AdaptiveRmsCalculator::binOfAmplitudeByLevel (float v) noexcept
{
    if (! (v > 0.0f))
        return -1;

    const auto level = levelOf (v);
    return level >= kMinDb ? binOfLevel (level) : -1;
}

int AdaptiveRmsCalculator::binOfAmplitude (float v) noexcept
{
    return amplitudeBins().binOf (v);
}

//==============================================================================
void AdaptiveRmsCalculator::process (const float* left, const float* right, int numSamples) noexcept
{
    if (frames.empty())
        return;

    while (numSamples > 0)
    {
        const auto n = std::min (numSamples, frameLengthSamples - samplesInFrame);
        addSamples (left, right, n);
        left += n;
        right += n;
        numSamples -= n;
        samplesInFrame += n;

        if (samplesInFrame >= frameLengthSamples)
            closeFrame();
    }
}

namespace
{
// The amplitude of each instant, sqrt ((l * l + r * r) * 0.5) in single
// precision, with a non-finite one taken as 0; returns the largest.
float amplitudesOf (const float* left, const float* right, float* amplitude, int numSamples) noexcept
{
    float loudest = 0.0f;
    int i = 0;

   #if defined(__SSE2__)
    // Four at a time: the same single-precision operations, each correctly rounded.
    const auto half = _mm_set1_ps (0.5f);
    const auto largest = _mm_set1_ps (FLT_MAX);
    auto loudest4 = _mm_setzero_ps();

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto l = _mm_loadu_ps (left + i);
        const auto r = _mm_loadu_ps (right + i);
        auto v = _mm_sqrt_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (l, l), _mm_mul_ps (r, r)), half));
        v = _mm_and_ps (v, _mm_cmple_ps (v, largest));
        _mm_storeu_ps (amplitude + i, v);
        loudest4 = _mm_max_ps (loudest4, v);
    }

    float lanes[4];
    _mm_storeu_ps (lanes, loudest4);
    loudest = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
   #endif

    for (; i < numSamples; ++i)
    {
        const auto v = std::sqrt ((left[i] * left[i] + right[i] * right[i]) * 0.5f);
        amplitude[i] = v <= FLT_MAX ? v : 0.0f;
        loudest = std::max (loudest, amplitude[i]);
    }

    return loudest;
}
} // namespace

void AdaptiveRmsCalculator::addSamples (const float* left, const float* right, int numSamples) noexcept
{
    const auto& bins = amplitudeBins();
    auto& counts = currentFrame.binCounts;
    auto& energy = currentFrame.binEnergy;
    float amplitude[kChunkSamples];
    float loudest = 0.0f;

    for (int start = 0; start < numSamples; start += kChunkSamples)
    {
        const auto n = std::min (kChunkSamples, numSamples - start);
        loudest = std::max (loudest, amplitudesOf (left + start, right + start, amplitude, n));

        for (int i = 0; i < n; ++i)
        {
            const auto v = amplitude[i];
            const auto bin = bins.binOf (v);

            if (bin >= 0)
            {
                ++counts[(size_t) bin];
                energy[(size_t) bin] += (double) v * (double) v;
            }
        }
    }

    // The level is a non-decreasing function of the amplitude, so the loudest
    // level of these samples is the level of the loudest amplitude.
    if (loudest > 0.0f)
    {
        const auto level = levelOf (loudest);

        if (level > currentFrame.maxLevelDb)
            currentFrame.maxLevelDb = level;
    }
}

void AdaptiveRmsCalculator::closeFrame() noexcept
{
    auto& slot = frames[(size_t) writeIndex];

    if (filledFrames == kNumFrames)
    {
        for (size_t b = 0; b < (size_t) kNumBins; ++b)
        {
            totalCounts[b] = (totalCounts[b] - slot.binCounts[b]) + currentFrame.binCounts[b];
            totalEnergy[b] = (totalEnergy[b] - slot.binEnergy[b]) + currentFrame.binEnergy[b];
        }
    }
    else
    {
        ++filledFrames;

        for (size_t b = 0; b < (size_t) kNumBins; ++b)
        {
            totalCounts[b] += currentFrame.binCounts[b];
            totalEnergy[b] += currentFrame.binEnergy[b];
        }
    }

    slot = currentFrame;
    writeIndex = (writeIndex + 1) % kNumFrames;

    windowMaxDb = kMinDb;
    for (int i = 0; i < filledFrames; ++i)
        windowMaxDb = std::max (windowMaxDb, frames[(size_t) i].maxLevelDb);

    currentFrame.clear();
    samplesInFrame = 0;
    resultIsStale = true;
}

//==============================================================================
float AdaptiveRmsCalculator::getAdaptiveRmsDb() const noexcept
{
    if (! resultIsStale)
        return cachedResultDb;

    resultIsStale = false;
    cachedResultDb = kEmptyResultDb;

    if (windowMaxDb <= kMinDb)
        return cachedResultDb;

    const auto gateDb = std::max (std::min (windowMaxDb - kGateRangeDb, 0.0f), kMinDb);
    std::int64_t count = 0;
    double energy = 0.0;

    for (auto b = (size_t) binOfLevel (gateDb); b < (size_t) kNumBins; ++b)
    {
        count += totalCounts[b];
        energy += totalEnergy[b];
    }

    if (count == 0 || energy <= 0.0)
        return cachedResultDb;

    cachedResultDb = (float) (10.0 * std::log10 (energy / (double) count)) + kSineRmsOffsetDb;
    return cachedResultDb;
}
