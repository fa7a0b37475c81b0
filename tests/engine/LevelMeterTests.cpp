// The input meter: peak, 300 ms windowed RMS and 300 ms averaged RMS, and the
// lamp that estimates the output level.

#include "LevelMeter.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ostrel::test::dbToAmplitude;
using ostrel::test::Sine;

// Feeds the meter a separate sine on each channel and reads its levels back in decibels. A test
// sets the amplitudes, calls run for a length of time and compares the readings with values worked
// out from the signal. Both the meter and the sine phases carry on between calls to run, so a test
// can look at the window while it fills and again once it is full. The lamp is tested apart from
// this, as a plain function of peak, RMS and gain.
struct MeterFixture
{
    LevelMeter meter;
    Sine left, right;
    double sampleRate;

    explicit MeterFixture (double rate = 48000.0) : sampleRate (rate)
    {
        meter.prepare (rate);
        left.sampleRate = right.sampleRate = rate;
    }

    // Rounds the time to whole samples and cuts it into blocks, the last one shorter if the time
    // does not divide evenly. At 48 kHz, 0.15 s is 7200 samples, or 15 blocks of 480.
    void run (double seconds, int blockSize = 480)
    {
        juce::AudioBuffer<float> block (2, blockSize), one (1, blockSize);

        for (auto remaining = (int) std::llround (seconds * sampleRate); remaining > 0; remaining -= blockSize)
        {
            const auto n = std::min (remaining, blockSize);
            block.setSize (2, n, false, false, true);
            one.setSize (1, n, false, false, true);
            // A sine writes the same sample to every channel of its buffer, so each side is made
            // in a mono buffer and copied over. This is what lets left and right have different
            // amplitudes.
            left.fill (one);
            block.copyFrom (0, 0, one, 0, 0, n);
            right.fill (one);
            block.copyFrom (1, 0, one, 0, 0, n);
            meter.process (block);
        }
    }
};

TEST (LevelMeter, SizesItsWindowToThreeTenthsOfASecond)
{
    // The length is 0.3 times the rate, such as 0.3 * 22050 = 6615. At 1 Hz that is less than one
    // sample, and the window still holds one.
    const struct
    {
        double sampleRate;
        int windowLength;
    } cases[] = { { 44100.0, 13230 }, { 48000.0, 14400 }, { 96000.0, 28800 }, { 22050.0, 6615 }, { 1.0, 1 } };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.prepare (c.sampleRate);
        EXPECT_EQ (meter.getWindowLength(), c.windowLength) << c.sampleRate;
    }
}

// The RMS scale is set so that a full-scale sine reads 0 dB, like its peak, and not the -3.01 dB
// of its plain RMS.
TEST (LevelMeter, ReadsAFullScaleSineAtItsPeakLevel)
{
    MeterFixture f;
    f.left.amplitude = f.right.amplitude = 1.0f;

    f.run (0.15);
    EXPECT_NEAR (f.meter.getPeakDb(), 0.0f, 0.01f);
    // With 7200 of 14400 samples filled, the window holds half the power: 10 * log10 (0.5) = -3.01
    // dB.
    EXPECT_NEAR (f.meter.getRmsDb(), -3.01f, 0.02f) << "half the window still holds the zeros of the reset";

    f.run (0.15);
    EXPECT_NEAR (f.meter.getRmsDb(), 0.0f, 0.01f);
    // After 0.3 s the averaged power is 1 - 1/e = 0.632 of its final value, which reads about
    // -1.99 dB.
    EXPECT_NEAR (f.meter.getVuDb(), 10.0f * std::log10 (1.0f - std::exp (-1.0f)), 0.02f)
        << "the average reaches 63 % of the power after one time constant";

    f.run (3.0);
    EXPECT_NEAR (f.meter.getRmsDb(), 0.0f, 0.01f);
    EXPECT_NEAR (f.meter.getVuDb(), 0.0f, 0.01f);
}

TEST (LevelMeter, ReadsItsFloorsForDigitalSilence)
{
    MeterFixture f;
    f.left.amplitude = f.right.amplitude = 0.0f;
    f.run (1.0);
    EXPECT_EQ (f.meter.getPeakDb(), -100.0f);
    EXPECT_EQ (f.meter.getRmsDb(), -96.99f);
    EXPECT_EQ (f.meter.getVuDb(), -96.99f);
}

TEST (LevelMeter, AveragesThePowerOverTheChannels)
{
    MeterFixture both, leftOnly;
    both.left.amplitude = both.right.amplitude = 0.5f;
    leftOnly.left.amplitude = 0.5f;
    leftOnly.right.amplitude = 0.0f;
    both.run (1.0);
    leftOnly.run (1.0);

    // Silence on one side halves the mean power, which lowers RMS and average by 3.01 dB. The peak
    // takes the louder channel, so it does not change.
    EXPECT_NEAR (leftOnly.meter.getRmsDb(), both.meter.getRmsDb() - 3.01f, 0.01f);
    EXPECT_NEAR (leftOnly.meter.getVuDb(), both.meter.getVuDb() - 3.01f, 0.01f);
    EXPECT_EQ (leftOnly.meter.getPeakDb(), both.meter.getPeakDb());
}

TEST (LevelMeter, ABlockWithoutSamplesOrChannelsChangesNothing)
{
    MeterFixture f;
    f.left.amplitude = f.right.amplitude = 0.3f;
    f.run (0.1);
    const auto peak = f.meter.getPeakDb(), rms = f.meter.getRmsDb(), vu = f.meter.getVuDb();

    // There is nothing to average over zero samples or zero channels, so the readings must stay
    // exactly as they were.
    juce::AudioBuffer<float> empty (2, 0), noChannels (0, 64);
    f.meter.process (empty);
    f.meter.process (noChannels);

    EXPECT_EQ (f.meter.getPeakDb(), peak);
    EXPECT_EQ (f.meter.getRmsDb(), rms);
    EXPECT_EQ (f.meter.getVuDb(), vu);
}

TEST (LevelMeter, CountsAnInstantWithANonFiniteSampleAsSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        float value;
        int channel;
        int position;
    } cases[] = {
        { "NaN left, first", nan, 0, 0 },  { "NaN right, middle", nan, 1, 240 },
        { "+inf left, last", inf, 0, 479 }, { "-inf right, middle", -inf, 1, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MeterFixture f;
        f.left.amplitude = f.right.amplitude = 0.5f;
        f.run (1.0);
        const auto rms = f.meter.getRmsDb(), vu = f.meter.getVuDb();

        juce::AudioBuffer<float> block (2, 480);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, 480);
        block.setSample (c.channel, c.position, c.value);
        f.meter.process (block);

        // The peak is that of the newest block: it falls from the sine's -6.02 dB to the
        // constant's -12.04 dB.
        EXPECT_EQ (f.meter.getPeakDb(), 20.0f * std::log10 (0.25f)) << "the bad sample is not a peak";
        EXPECT_TRUE (std::isfinite (f.meter.getRmsDb()));
        EXPECT_TRUE (std::isfinite (f.meter.getVuDb()));
        // The block fills 480 of 14400 window samples, and 0.25 constant has half the power of the
        // sine, so the reading should drop by only about 0.07 dB.
        EXPECT_NEAR (f.meter.getRmsDb(), rms, 0.2f);
        EXPECT_NEAR (f.meter.getVuDb(), vu, 0.2f);

        // 0.3 s is one whole window, so the block with the bad sample has left it. A NaN kept in a
        // running sum would still spoil the reading here.
        f.run (0.3);
        EXPECT_NEAR (f.meter.getRmsDb(), -6.02f, 0.01f) << "the sine alone again";
    }
}

TEST (LevelMeter, LightsTheLampFromTheEstimatedOutputLevel)
{
    // The gain is added to both levels first. An output peak of -0.1 or more gives the clip lamp
    // whatever the RMS is. Otherwise the output RMS decides: above -10 too high, above -16 high,
    // from -20 matched, from -40 low, and below that silent. In the last row -50 + 24 = -26 is
    // low, though the input alone would be silent.
    const struct
    {
        float peakDb, rmsDb, gainDb;
        int lamp;
    } cases[] = {
        { -3.0f, -20.0f, 3.0f, LevelMeter::lampClip },      // output peak 0 dBFS
        { -0.1f, -30.0f, 0.0f, LevelMeter::lampClip },      // -0.1 counts as clipping
        { -0.2f, -30.0f, 0.0f, LevelMeter::lampLow },
        { -20.0f, -25.0f, 10.0f, LevelMeter::lampHigh },    // output RMS -15
        { -6.0f, -9.9f, 0.0f, LevelMeter::lampTooHigh },
        { -6.0f, -10.0f, 0.0f, LevelMeter::lampHigh },      // -10 itself is not too high
        { -6.0f, -16.0f, 0.0f, LevelMeter::lampMatched },   // -16 itself is not high
        { -6.0f, -20.0f, 0.0f, LevelMeter::lampMatched },   // -20 itself matches
        { -6.0f, -20.1f, 0.0f, LevelMeter::lampLow },
        { -6.0f, -40.0f, 0.0f, LevelMeter::lampLow },       // -40 itself is low
        { -6.0f, -40.1f, 0.0f, LevelMeter::lampSilent },
        { -100.0f, -96.99f, 24.0f, LevelMeter::lampSilent },
        { -30.0f, -50.0f, 24.0f, LevelMeter::lampLow },     // gain counts
    };

    for (const auto& c : cases)
        EXPECT_EQ (LevelMeter::lampState (c.peakDb, c.rmsDb, c.gainDb), c.lamp)
            << c.peakDb << " / " << c.rmsDb << " + " << c.gainDb;
}
} // namespace
