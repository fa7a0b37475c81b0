// The gated ten-second loudness: what it reads for silence, sines and
// programme changes, how frames are cut, and how the gate follows the loudest
// moment of the window.

#include "AdaptiveRmsCalculator.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using ostrel::test::dbToAmplitude;

// Feeds a calculator a mono-on-both-channels signal in blocks of a given size.
struct Feeder
{
    // The frame length depends on the rate, so the constructor prepares this before any samples
    // are fed.
    AdaptiveRmsCalculator calculator;
    double sampleRate = 48000.0;
    // Kept between calls, so that successive sine() calls join without a jump in the waveform.
    double phase = 0.0;

    explicit Feeder (double rate = 48000.0) : sampleRate (rate) { calculator.prepare (rate); }

    void sine (float amplitude, double seconds, int blockSize = 512, double frequency = 1000.0)
    {
        feed (seconds, blockSize, [&] (int) {
            const auto x = amplitude * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * frequency / sampleRate;
            return x;
        });
    }

    // Goes through seconds and back to a count; the rounding in feed() restores the exact number,
    // which the tests of frame edges rely on.
    void samples (int count, float value, int blockSize = 512)
    {
        feed ((double) count / sampleRate, blockSize, [&] (int) { return value; });
    }

    // The source receives the index within the current block, not within the whole signal, so a
    // source that needs continuity has to keep its own state, as sine() does with phase.
    template <typename Source>
    void feed (double seconds, int blockSize, Source&& source)
    {
        // Rounded rather than truncated: a product landing just under a whole number would
        // otherwise lose a sample and leave a frame open.
        auto remaining = (int) std::llround (seconds * sampleRate);
        std::vector<float> block ((size_t) blockSize);

        while (remaining > 0)
        {
            const auto n = std::min (remaining, blockSize);

            for (int i = 0; i < n; ++i)
                block[(size_t) i] = source (i);

            // The same data goes to both channels, whose powers add up: a constant x reads 20
            // log10 (x) + 3.0103 dB, while the window maximum stays at 20 log10 (x).
            calculator.process (block.data(), block.data(), n);
            remaining -= n;
        }
    }

    float read() const { return calculator.getAdaptiveRmsDb(); }
};

// The empty result is the -100 dB floor plus the 3.0103 dB of two equal channels. Silent frames
// still count as filled: 3 s make 30 frames of 4800 samples.
TEST (AdaptiveRms, ReadsTheEmptyResultForDigitalSilence)
{
    Feeder feeder;
    EXPECT_EQ (feeder.read(), -96.9897f) << "before any frame";

    feeder.samples (48000 * 3, 0.0f);
    EXPECT_EQ (feeder.calculator.getFilledFrames(), 30);
    EXPECT_EQ (feeder.calculator.getWindowMaxDb(), -100.0f);
    EXPECT_EQ (feeder.read(), -96.9897f);
}

// A full-scale sine on both channels would average 0 dB. At 1 kHz and 48 kHz a cycle has 48
// samples, two of them at zero crossings and below the gate, so the mean runs over 46: 10 log10
// (48 / 46) = 0.18 dB.
TEST (AdaptiveRms, ReadsASineNearItsPeakLevelOnceAFrameHasClosed)
{
    const struct
    {
        float amplitude;
        float expectedDb;
    } cases[] = {
        { 1.0f, 0.18f },
        { 0.5f, -5.84f },
        { dbToAmplitude (-30.0f), -29.82f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amplitude);
        Feeder feeder;
        // 0.099 s is 4752 samples, 48 short of a frame; the 96 that follow close it.
        feeder.sine (c.amplitude, 0.099);
        EXPECT_EQ (feeder.read(), -96.9897f) << "no frame has closed yet";

        feeder.sine (c.amplitude, 0.002);
        EXPECT_NEAR (feeder.read(), c.expectedDb, 0.02f);

        // Longer than the ten-second window, so old frames are also being dropped while the
        // reading has to hold.
        feeder.sine (c.amplitude, 12.0);
        EXPECT_NEAR (feeder.read(), c.expectedDb, 0.02f) << "with a full window";
    }
}

TEST (AdaptiveRms, IgnoresAQuieterPassageUntilTheLoudFramesHaveLeftTheWindow)
{
    Feeder feeder;
    feeder.sine (0.5f, 10.0);
    const auto loud = feeder.read();
    ASSERT_NEAR (loud, -5.84f, 0.02f);

    const auto quiet = 0.5f * dbToAmplitude (-30.0f);
    feeder.sine (quiet, 5.0);
    EXPECT_NEAR (feeder.read(), loud, 0.01f) << "the quiet passage lies below the gate";

    // 9.85 s of quiet signal closes 98 frames of the 100 in the window, so loud ones remain; the
    // next 0.2 s brings the total to 10.05 s and pushes the last of them out.
    feeder.sine (quiet, 4.85);
    EXPECT_NEAR (feeder.read(), loud, 0.01f) << "one loud frame still holds the gate";

    feeder.sine (quiet, 0.2);
    EXPECT_NEAR (feeder.read(), -35.84f, 0.02f) << "the gate follows the quiet passage";
}

TEST (AdaptiveRms, OneFullScaleSampleRaisesTheGateForAsLongAsItsFrameStays)
{
    Feeder feeder;
    const auto quiet = dbToAmplitude (-40.0f);
    feeder.sine (quiet, 1.0);
    const auto before = feeder.read();
    ASSERT_NEAR (before, -39.82f, 0.02f);

    // Ten frames have closed by now, so this sample opens the eleventh, and the 0.2 s after it
    // closes that frame.
    feeder.samples (1, 1.0f);
    feeder.sine (quiet, 0.2);
    EXPECT_EQ (feeder.calculator.getWindowMaxDb(), 0.0f);

    // Gate at -24 dB: only the one loud sample passes.
    EXPECT_NEAR (feeder.read(), 0.0f + 3.0103f, 1.0e-4f);

    feeder.sine (quiet, 10.0);
    EXPECT_NEAR (feeder.read(), before, 0.02f) << "its frame has left the window";
}

// The 4 Hz case shows the lower limit: a tenth of a second is 0.4 samples, yet a frame has at
// least one. There 3 * 1 + 7 = 10 samples give ten frames and no remainder; at 48 kHz, 14407
// samples give three frames and 7 left over.
TEST (AdaptiveRms, CutsFramesOfATenthOfASecondInSamplesNotBlocks)
{
    const struct
    {
        double sampleRate;
        int frameLength;
    } cases[] = {
        { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 }, { 22050.0, 2205 }, { 4.0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        Feeder feeder (c.sampleRate);
        EXPECT_EQ (feeder.calculator.getFrameLengthSamples(), c.frameLength);

        // Blocks of 1000 samples: frames close in the middle of blocks.
        const auto fed = c.frameLength * 3 + 7;
        feeder.feed (fed / c.sampleRate, 1000, [] (int) { return 0.25f; });
        EXPECT_EQ (feeder.calculator.getFilledFrames(), fed / c.frameLength);
        EXPECT_EQ (feeder.calculator.getSamplesInFrame(), fed % c.frameLength);
    }
}

TEST (AdaptiveRms, APartialFrameEntersTheResultOnlyWhenItCloses)
{
    Feeder feeder;
    feeder.samples (4800, 0.01f);
    const auto first = feeder.read();
    EXPECT_NEAR (first, 20.0f * std::log10 (0.01f) + 3.0103f, 1.0e-4f);

    // A louder partial frame changes nothing yet...
    feeder.samples (4799, 0.5f, 1000);
    EXPECT_EQ (feeder.read(), first);

    // ...until its last sample closes it (and the gate leaves the first frame out).
    feeder.samples (1, 0.5f);
    EXPECT_NEAR (feeder.read(), 20.0f * std::log10 (0.5f) + 3.0103f, 1.0e-4f);
}

TEST (AdaptiveRms, KeepsOnlyTheLastHundredFrames)
{
    Feeder feeder;
    feeder.samples (4800 * 100, 0.5f);
    EXPECT_EQ (feeder.calculator.getFilledFrames(), 100);
    // 0.05 lies 20 dB below 0.5, inside the 24 dB gate range, so the gate would not hide anything
    // left over from the loud frames.
    feeder.samples (4800 * 100, 0.05f);
    EXPECT_EQ (feeder.calculator.getFilledFrames(), 100);

    // Nothing of the loud frames is left in the running totals.
    EXPECT_NEAR (feeder.read(), 20.0f * std::log10 (0.05f) + 3.0103f, 1.0e-4f);
    EXPECT_NEAR (feeder.calculator.getWindowMaxDb(), 20.0f * std::log10 (0.05f), 1.0e-5f);
}

TEST (AdaptiveRms, ResetForgetsEverythingButTheFrameLength)
{
    Feeder feeder (44100.0);
    // Eleven seconds make the window wrap, and the 100 samples after it leave a frame partly
    // filled, so reset() has both kinds of state to clear.
    feeder.sine (0.5f, 11.0);
    feeder.samples (100, 0.5f);
    feeder.calculator.reset();

    EXPECT_EQ (feeder.calculator.getFilledFrames(), 0);
    EXPECT_EQ (feeder.calculator.getSamplesInFrame(), 0);
    EXPECT_EQ (feeder.calculator.getWindowMaxDb(), -100.0f);
    EXPECT_EQ (feeder.calculator.getFrameLengthSamples(), 4410);
    EXPECT_EQ (feeder.read(), -96.9897f);

    // Exactly one frame: it closes at the right sample because the partial count was cleared too.
    feeder.samples (4410, 0.1f);
    EXPECT_NEAR (feeder.read(), 20.0f * std::log10 (0.1f) + 3.0103f, 1.0e-4f) << "a fresh start";
}

// The bin is (level + 100) * 10, rounded and held within 0 to 1000: -18.04 dB gives 819.6 and so
// bin 820, while +12 dB would give 1120 and ends in bin 1000.
TEST (AdaptiveRms, BinsLevelsToTheNearestTenthOfADecibel)
{
    const struct
    {
        float levelDb;
        int bin;
    } cases[] = {
        { -100.0f, 0 }, { -99.96f, 0 }, { -99.94f, 1 }, { -150.0f, 0 }, { -50.0f, 500 },
        { -18.04f, 820 }, { -18.06f, 819 }, { -0.04f, 1000 }, { -0.06f, 999 }, { 0.0f, 1000 }, { 12.0f, 1000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AdaptiveRmsCalculator::binOfLevel (c.levelDb), c.bin) << c.levelDb;
}

// The instant falls below the gate instead of pulling the mean down, so the reading stays where it
// was. In the last case each input is finite, but 3.0e19 squared is 9e38, beyond the largest float
// of about 3.4e38.
TEST (AdaptiveRms, CountsANonFiniteInstantAsSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    const struct
    {
        const char* name;
        float left, right;
    } cases[] = {
        { "NaN left", nan, 0.5f },
        { "NaN right", 0.5f, nan },
        { "+inf", inf, 0.5f },
        { "-inf", 0.5f, -inf },
        { "squares beyond the float range", 3.0e19f, 3.0e19f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Feeder feeder;
        feeder.samples (4800 * 3, 0.5f);
        const auto clean = feeder.read();

        // Passed to the calculator directly, since the feeder cannot give the channels different
        // samples. The bad instant sits inside a frame, not at its edge.
        std::vector<float> left (4800, 0.5f), right (4800, 0.5f);
        left[1234] = c.left;
        right[1234] = c.right;
        feeder.calculator.process (left.data(), right.data(), 4800);

        EXPECT_TRUE (std::isfinite (feeder.read()));
        EXPECT_NEAR (feeder.read(), clean, 1.0e-4f);
        EXPECT_NEAR (feeder.calculator.getWindowMaxDb(), 20.0f * std::log10 (0.5f), 1.0e-5f);

        // The frame with the bad instant leaving the window leaves no trace either.
        feeder.samples (4800 * 100, 0.25f);
        EXPECT_NEAR (feeder.read(), 20.0f * std::log10 (0.25f) + 3.0103f, 1.0e-4f);
    }
}
} // namespace
