// One audio block as the processor handles it: bypass, the two gain modes, the
// automatic clip, measurement resets, transport edges and the telemetry, driven
// the way a host drives the processor.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using ostrel::test::dbToAmplitude;
using ostrel::test::Driver;

// Drives whole blocks through the processor and checks both the audio that comes out and the
// values it publishes for other threads. The Driver supplies the signal, the transport state and
// the parameter changes, keeps a copy of the input for comparison, and runs the timer callback
// only when a test calls tick. Modes, transport edges and reset requests show their effect in the
// next processed block, so the order of setting something and processing a block matters in each
// test. Most time limits are counted in blocks of 512 samples at 48 kHz.
constexpr float kClip = 0.8912509f;

// Returns the largest magnitude over all channels, or 0 for an empty buffer. A NaN fails the
// comparison inside std::max and is skipped, so this cannot be used to detect one.
float maxAbs (const juce::AudioBuffer<float>& buffer)
{
    float m = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            m = std::max (m, std::abs (buffer.getSample (ch, i)));
    return m;
}

// Compares bytes and not values, so a NaN matches the same NaN and 0.0 differs from -0.0. The
// bypass test sends a NaN through and depends on this.
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

// A copy of the published values, each loaded separately from the processor. Take it between
// blocks, when all of them belong to the same block.
struct Telemetry
{
    float rms, peak, vu, gain, maxPeak, autoRms;
    int led;

    explicit Telemetry (const OstrelBriskoProcessor& p)
        : rms (p.publishedRmsDb), peak (p.publishedPeakDb), vu (p.publishedVuDb), gain (p.publishedGainDb),
          maxPeak (p.publishedMaxPeakDb), autoRms (p.publishedAutoRmsDb), led (p.publishedLed)
    {
    }

    // A byte comparison works because the struct holds only four-byte members and has no padding.
    // A member of another size could bring in padding bytes with arbitrary content.
    bool operator== (const Telemetry& o) const
    {
        return std::memcmp (this, &o, sizeof (Telemetry)) == 0;
    }

    bool allFinite() const
    {
        return std::isfinite (rms) && std::isfinite (peak) && std::isfinite (vu) && std::isfinite (gain)
            && std::isfinite (maxPeak) && std::isfinite (autoRms);
    }
};

//==============================================================================
TEST (Pipeline, ManualModeAtZeroDecibelsPassesTheInputBitExactly)
{
    // Neither gain nor mode is set, so the test also relies on the processor starting in manual
    // mode at 0 dB. The gain must then be exactly 1, or the samples would not keep their bits.
    Driver d;
    d.playHead.playing = true;

    for (int i = 0; i < 200; ++i)
    {
        const auto& out = d.processBlock();
        ASSERT_TRUE (bitIdentical (out, d.lastInput)) << "block " << i;
    }
}

TEST (Pipeline, BypassPassesTheInputBitExactlyAndFreezesTheTelemetry)
{
    Driver d;
    d.playHead.playing = true;
    // With 12 dB commanded and automatic mode on, any processing that leaked into bypass would
    // change the samples.
    d.setGainDb (12.0f);
    d.setAuto (true);
    d.processSeconds (2.0);

    const Telemetry before (d.processor);
    const auto stamp = d.processor.lastBlockMs.load();
    d.setBypass (true);

    // A louder signal, a NaN and an infinity: all pass untouched.
    d.sine.amplitude = 2.0f;
    d.fill = [&] (juce::AudioBuffer<float>& b) {
        d.sine.fill (b);
        b.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
        b.setSample (1, 99, -std::numeric_limits<float>::infinity());
    };

    for (int i = 0; i < 100; ++i)
    {
        // Set again before each block, so that the check below sees this block clear it and not an
        // earlier one.
        d.processor.processingIdle = true;
        const auto& out = d.processBlock();
        ASSERT_TRUE (bitIdentical (out, d.lastInput)) << "block " << i;
        ASSERT_FALSE (d.processor.processingIdle.load()) << "a bypassed block is still a block";
    }

    EXPECT_TRUE (Telemetry (d.processor) == before);
    // A bypassed block clears the idle flag but leaves the time stamp alone, unlike the empty
    // block tested further down.
    EXPECT_EQ (d.processor.lastBlockMs.load(), stamp);
}

TEST (Pipeline, LeavingBypassKeepsTheHistoryAndTheCommandedGain)
{
    Driver d;
    d.playHead.playing = true;
    d.setAuto (true);
    d.processSeconds (2.0);

    const auto autoRms = d.processor.publishedAutoRmsDb.load();
    const auto maxPeak = d.processor.publishedMaxPeakDb.load();
    // A sine reads 0.18 dB above its peak level on the loudness scale, so amplitude 0.5 gives
    // -6.02 + 0.18 = -5.84.
    ASSERT_NEAR (autoRms, -5.84f, 0.02f);
    ASSERT_NEAR (maxPeak, -6.02f, 0.01f);

    d.setBypass (true);
    d.processSeconds (1.0);
    d.setBypass (false);

    // At half the amplitude the new block peaks at -12.04 dB, so a peak hold still at -6.02 can
    // only come from before the bypass.
    d.sine.amplitude = 0.25f;
    d.processBlock();

    EXPECT_EQ (d.processor.publishedAutoRmsDb.load(), autoRms) << "the loudness history survives";
    EXPECT_EQ (d.processor.publishedMaxPeakDb.load(), maxPeak) << "so does the peak hold";
    // One block fills 512 of 14400 window samples, which takes about 14.5 dB off the level and
    // gives roughly -26.5 dB. Had the window kept its old content, the reading would be far
    // higher.
    EXPECT_NEAR (d.processor.publishedRmsDb.load(), -12.04f + 10.0f * std::log10 (512.0f / 14400.0f), 0.1f)
        << "the meter window starts empty";
}

TEST (Pipeline, LeavingBypassStartsTheGainAtItsLastCommandedValueWithoutAGlide)
{
    Driver d;
    d.playHead.playing = true;
    // With a constant input each output sample is 0.1 times the gain, so even one sample of glide
    // would show.
    d.fill = [] (juce::AudioBuffer<float>& b) {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), 0.1f, b.getNumSamples());
    };
    d.processBlock();

    d.setGainDb (6.0f);
    d.processBlock (100); // the 30 ms glide has begun
    // After 100 of 1440 samples the gain has covered only about 0.4 of the 6 dB.
    ASSERT_LT (d.publishedGainDb(), 1.0f);

    d.setBypass (true);
    // This block lets the processor see bypass switched on. Without it, the two parameter changes
    // would cancel out before the next block.
    d.processBlock();
    d.setBypass (false);

    const auto& out = d.processBlock();
    // The gain is read back from the parameter because the trip through the host's 0 to 1 range
    // may round it, and the samples are compared for equality.
    const auto expected = 0.1f * std::pow (10.0f, d.paramGainDb() * 0.05f);

    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), expected) << i;
}

TEST (Pipeline, AutomaticModeClipsAtMinusOneDbfsAndManualModeDoesNot)
{
    // At +24 dB, amplitude 0.5 becomes about 7.92. Manual mode lets that through, while automatic
    // mode stops it at 0.891, which is -1 dBFS.
    const struct
    {
        bool automatic;
        float gainDb, amplitude, expectedMax;
    } cases[] = {
        { true, 0.0f, 1.0f, kClip },
        { true, 0.0f, 4.0f, kClip },
        { true, 24.0f, 0.5f, kClip },
        { false, 24.0f, 0.5f, 0.5f * std::pow (10.0f, 24.0f * 0.05f) },
        { false, 0.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.automatic ? "auto " : "manual ") << c.gainDb << " dB, " << c.amplitude);
        Driver d;
        d.playHead.playing = true;
        d.sine.amplitude = c.amplitude;
        // At 48 kHz this gives 128 samples per cycle, with the peaks on samples 32 and 96.
        d.sine.frequency = 375.0; // a whole number of samples per cycle, so the peaks are sampled
        d.setGainDb (c.gainDb);
        d.setAuto (c.automatic);

        // Before the timer had a chance to act: a resync starts automatic mode from gain_db.
        d.processor.gainResyncRequested = true;

        float loudest = 0.0f;
        // 20 blocks are 10240 samples, well past the 1440 of the manual glide, so the manual cases
        // reach their full gain.
        for (int i = 0; i < 20; ++i)
            loudest = std::max (loudest, maxAbs (d.processBlock()));

        EXPECT_NEAR (loudest, c.expectedMax, 1.0e-3f * c.expectedMax);
        if (c.automatic)
            EXPECT_LE (loudest, kClip);
    }
}

TEST (Pipeline, TheFirstBlockAfterPrepareResetsTheMeasurement)
{
    Driver d;
    d.playHead.playing = true;
    d.processSeconds (0.5);
    ASSERT_NEAR (d.processor.publishedMaxPeakDb.load(), -6.02f, 0.01f);

    // Nothing is published for the new signal until a block runs. That block must show its own
    // peak of -20 dB and not the -6.02 held from before.
    d.prepare();
    d.sine.amplitude = 0.1f;
    d.processBlock();

    EXPECT_EQ (d.processor.publishedMaxPeakDb.load(), d.processor.publishedPeakDb.load());
    EXPECT_NEAR (d.processor.publishedMaxPeakDb.load(), -20.0f, 0.01f);
}

TEST (Pipeline, StartingTheTransportResetsTheMeasurementAndHoldsRaisesForHalfASecond)
{
    Driver d;
    d.setAuto (true);
    // The level is measured and the gain lowered even while the transport is stopped. These blocks
    // also give the processor a stopped state, without which the start below would be no edge.
    d.playHead.playing = false;
    d.processSeconds (3.0); // a loud signal while stopped: the gain falls to about -12 dB
    ASSERT_NEAR (d.publishedGainDb(), -12.16f, 0.05f);

    d.playHead.playing = true;
    d.sine.amplitude = dbToAmplitude (-30.0f);
    d.processBlock();
    EXPECT_NEAR (d.processor.publishedMaxPeakDb.load(), -30.0f, 0.01f) << "the peak hold restarts";

    // 24000 samples of hold: the gain cannot rise during the first 46 blocks.
    const auto start = d.publishedGainDb();
    // The block above was the first, so these bring the total to 46, or 23552 samples, just short
    // of the 24000 of the hold.
    for (int i = 1; i < 46; ++i)
    {
        d.processBlock();
        ASSERT_LE (d.publishedGainDb(), start + 1.0e-5f) << "block " << i;
    }

    EXPECT_NEAR (d.processor.publishedAutoRmsDb.load(), -29.82f, 0.02f)
        << "the loudness history restarted with the quiet passage";

    // The last 448 samples of the hold and the 0.4 s glide both fit in this second. The target is
    // -18 + 29.82 = 11.82 dB.
    d.processSeconds (1.0);
    EXPECT_NEAR (d.publishedGainDb(), 11.82f, 0.05f) << "then it rises to aim the passage at -18";
}

TEST (Pipeline, StoppingTheTransportRaisesTheStopEventOnlyOnTheEdge)
{
    Driver d;
    auto& stopped = d.processor.transportStopped;

    // Only a change from playing to stopped raises the event. A first block that is already
    // stopped does not, and neither does a second stopped block.
    const struct
    {
        bool playing;
        bool event;
    } steps[] = {
        { false, false }, { true, false }, { true, false }, { false, true }, { false, false }, { true, false }, { false, true },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        d.playHead.playing = steps[i].playing;
        d.processBlock();
        EXPECT_EQ (d.processor.isHostPlaying.load(), steps[i].playing) << i;
        EXPECT_EQ (d.processor.isHostPlayingForTimer.load(), steps[i].playing) << i;
        // The exchange clears the flag as it reads it. Otherwise one event would stay set and be
        // counted again in the next step.
        EXPECT_EQ (stopped.exchange (false), steps[i].event) << i;
    }
}

TEST (Pipeline, WithoutTransportInformationTheHostCountsAsPlaying)
{
    for (const auto withPlayHead : { false, true })
    {
        SCOPED_TRACE (withPlayHead ? "a play head without a position" : "no play head");
        Driver d;

        if (withPlayHead)
            d.playHead.hasPosition = false;
        else
            d.processor.setPlayHead (nullptr);

        for (int i = 0; i < 50; ++i)
        {
            d.processBlock();
            ASSERT_TRUE (d.processor.isHostPlaying.load());
            ASSERT_FALSE (d.processor.transportStopped.load());
        }
    }
}

TEST (Pipeline, ABlockWithoutSamplesStillPublishesAndStamps)
{
    Driver d;
    d.playHead.playing = true;
    d.processSeconds (0.5);
    const Telemetry before (d.processor);

    for (const auto channels : { 2, 0 })
    {
        // These values are overwritten so that each later check proves the empty block wrote them:
        // a stamp of 0, a peak of 123 dB and a set idle flag cannot be left over from earlier
        // blocks.
        d.processor.lastBlockMs = 0;
        d.processor.publishedPeakDb = 123.0f;
        d.processor.processingIdle = true;

        // The processor is called directly because the Driver always builds a block with two
        // channels.
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;
        d.processor.processBlock (empty, midi);

        EXPECT_NE (d.processor.lastBlockMs.load(), 0u);
        EXPECT_FALSE (d.processor.processingIdle.load());
        EXPECT_TRUE (Telemetry (d.processor) == before) << "the previous readings are published again";
    }
}

TEST (Pipeline, BypassedBlocksAfterAStopRaiseTheStopEventEachTimeUntilBypassEnds)
{
    Driver d;
    d.playHead.playing = true;
    d.processSeconds (0.5);

    d.setBypass (true);
    d.playHead.playing = false;

    // Bypassed blocks do not update the remembered transport state. It stays at playing, so each
    // stopped block looks like a new edge and raises the event again after the tick has cleared
    // it.
    for (int i = 0; i < 5; ++i)
    {
        d.processBlock();
        EXPECT_TRUE (d.processor.transportStopped.load()) << i;
        d.tick();
        EXPECT_FALSE (d.processor.transportStopped.load());
        // The request stays pending during bypass, because a bypassed block does not carry it out.
        EXPECT_TRUE (d.processor.resetRequested.load()) << "each tick requests a measurement reset";
    }

    d.setBypass (false);
    d.sine.amplitude = 0.1f;
    d.processBlock();
    EXPECT_TRUE (d.processor.transportStopped.exchange (false)) << "the first block out of bypass sees the stop";
    EXPECT_FALSE (d.processor.resetRequested.load()) << "and performs the requested reset";
    // The hold shows the quiet block's -20 dB, so the earlier -6.02 is gone.
    EXPECT_NEAR (d.processor.publishedMaxPeakDb.load(), -20.0f, 0.01f);

    // The block before recorded the stopped state, so there is no edge left to report.
    d.processBlock();
    EXPECT_FALSE (d.processor.transportStopped.load()) << "and then no more";
}

TEST (Pipeline, AutomaticModeActsOnlyOnLevelsItCanTrust)
{
    // input level (sine peak, dBFS) -> published adaptive loudness and gain after 3 s
    const struct
    {
        float inputDb;
        float autoRmsDb;
        float gainDb;
        const char* rule;
    } cases[] = {
        { -70.0f, -100.0f, 0.0f, "below -60 nothing is measured or changed" },
        { -50.0f, -49.82f, 0.0f, "below -45 the gain may not rise" },
        { -40.0f, -39.82f, 21.82f, "above -45 it rises to aim at -18" },
        { -6.0f, -5.82f, -12.18f, "a loud input is brought down" },
        { 0.0f, 0.18f, -18.18f, "as far as needed" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        Driver d;
        d.playHead.playing = true;
        d.setAuto (true);
        d.sine.amplitude = dbToAmplitude (c.inputDb);
        // Three seconds leave room for the 0.5 s hold on raises and the 0.4 s glide.
        d.processSeconds (3.0);

        EXPECT_NEAR (d.processor.publishedAutoRmsDb.load(), c.autoRmsDb, 0.02f);
        EXPECT_NEAR (d.publishedGainDb(), c.gainDb, 0.05f);
        EXPECT_NEAR (d.processor.handoverGain.load(), c.gainDb, 0.05f);
    }
}

TEST (Pipeline, AutomaticModeWaitsForAMeasurementWhenMusicStartsAfterDigitalSilence)
{
    // A stem with a silent lead-in: the transport plays, the raise hold runs out
    // during the silence, then the first note arrives. Until its first 0.1 s has
    // been measured the loudness window holds nothing to aim at, and the gain
    // must not jump towards +24 dB into the clip.
    for (const float inputDb : { -40.0f, -20.0f, -6.0f })
    {
        SCOPED_TRACE (inputDb);
        Driver d;
        d.playHead.playing = true;
        d.setAuto (true);

        bool silent = true;
        // The fill looks up the flag on each block, so the signal can start later without a reset
        // or a change of transport.
        d.fill = [&] (juce::AudioBuffer<float>& b)
        {
            if (silent)
                b.clear();
            else
                d.sine.fill (b);
        };

        d.processSeconds (2.0);
        // These two checks confirm the starting point: an empty loudness window and a gain that
        // has not moved during the silence.
        ASSERT_LE (d.processor.adaptiveRms.getWindowMaxDb(), -100.0f);
        ASSERT_EQ (d.publishedGainDb(), 0.0f);

        silent = false;
        d.sine.amplitude = dbToAmplitude (inputDb);

        // For example, -40 gives 21.82 and -6 gives -12.18.
        const auto target = -18.0f - (inputDb + 0.18f);
        float loudest = 0.0f;
        float highestGainDb = -100.0f;

        for (int i = 0; i < (int) (3.0 * d.sampleRate / d.blockSize); ++i)
        {
            loudest = std::max (loudest, maxAbs (d.processBlock()));
            highestGainDb = std::max (highestGainDb, d.publishedGainDb());
        }

        // The gain heads straight for the target, never beyond it, and a signal that
        // needs no more than the target never reaches the safety clip.
        EXPECT_LE (highestGainDb, std::max (0.0f, target) + 0.05f);
        EXPECT_NEAR (d.publishedGainDb(), target, 0.1f);
        EXPECT_LT (loudest, kClip);
    }
}

TEST (Pipeline, SwitchingAutomaticModeOnMidStreamTakesTheSlowGlideTheClipAndTheHold)
{
    Driver d;
    d.playHead.playing = true;
    d.sine.frequency = 375.0;
    d.setGainDb (6.0f);
    d.processSeconds (1.0);
    // 6 dB nearly doubles the 0.5 amplitude to 0.998, above the automatic limit of 0.891. The next
    // block can therefore show the clip starting at once.
    ASSERT_GT (maxAbs (d.processBlock()), 0.99f) << "manual mode does not clip";

    d.setAuto (true);
    ASSERT_LE (maxAbs (d.processBlock()), kClip) << "clipped from the first automatic block";

    // Lowering to about -12.16 dB is allowed at once, over 0.4 s.
    for (int i = 0; i < 18; ++i)
        d.processBlock();
    // 19 blocks are 9728 of the 19200 glide samples, so the gain should be near -3.2 dB. The 30 ms
    // manual glide would already have reached -12.16.
    EXPECT_GT (d.publishedGainDb(), -6.0f) << "after 0.2 s the glide is about halfway";

    d.processSeconds (0.3);
    EXPECT_NEAR (d.publishedGainDb(), -12.16f, 0.05f);

    // Back to manual, then a quiet passage and automatic mode again: no rise for 0.5 s.
    d.setAuto (false);
    d.setGainDb (0.0f);
    d.sine.amplitude = dbToAmplitude (-30.0f);
    // Eleven seconds let the loud passage leave the loudness window, so that automatic mode aims
    // only at the quiet one.
    d.processSeconds (11.0);
    d.setAuto (true);

    // 46 blocks are 23552 samples, just under the 24000 of the hold that starts when automatic
    // mode is switched on.
    for (int i = 0; i < 46; ++i)
    {
        d.processBlock();
        ASSERT_LE (d.publishedGainDb(), 1.0e-5f) << "block " << i;
    }

    d.processSeconds (1.0);
    EXPECT_NEAR (d.publishedGainDb(), 11.82f, 0.05f);
}

//==============================================================================
// One NaN or infinite sample in the input.
class NonFiniteInput : public testing::TestWithParam<std::tuple<bool, float, int>>
{
};

TEST_P (NonFiniteInput, PassesThroughButLeavesMeasurementsAndGainIntact)
{
    const auto [automatic, badValue, position] = GetParam();

    // Two processors get the same signal and settings, and only one receives the bad sample. Any
    // lasting difference between them must come from that sample.
    Driver clean, hit;
    for (auto* d : { &clean, &hit })
    {
        d->playHead.playing = true;
        d->setAuto (automatic);
        d->setGainDb (automatic ? 0.0f : -3.0f);
        d->sine.amplitude = 0.25f;
        d->processSeconds (2.0);
    }

    // Structured bindings are captured through copies (C++17 does not let a
    // lambda capture them directly; clang refuses it).
    hit.fill = [&hit, at = position, value = badValue] (juce::AudioBuffer<float>& b) {
        // The sine is still filled through the Driver's own source, so its phase moves on and both
        // drivers stay in step afterwards.
        hit.sine.fill (b);
        b.setSample (1, at, value);
    };
    // The result refers to the Driver's working block, which its next call overwrites, so all
    // checks on it come before that call.
    const auto& out = hit.processBlock();
    clean.processBlock();
    hit.fill = nullptr;

    // The bad sample itself passes as the signal path makes it: times the
    // gain, and limited to -1 dBFS in automatic mode.
    const auto passed = out.getSample (1, position);

    if (std::isnan (badValue))
        EXPECT_TRUE (std::isnan (passed));
    else if (automatic)
        EXPECT_EQ (passed, std::copysign (kClip, badValue));
    else
        EXPECT_EQ (passed, badValue);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (ch != 1 || i != position)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << ch << ":" << i;

    const Telemetry afterHit (hit.processor), afterClean (clean.processor);
    EXPECT_TRUE (afterHit.allFinite());
    EXPECT_NEAR (afterHit.peak, afterClean.peak, 1.0e-4f) << "the bad sample is no peak";
    EXPECT_NEAR (afterHit.rms, afterClean.rms, 0.01f);
    EXPECT_NEAR (afterHit.gain, afterClean.gain, 0.01f);

    // Twelve more seconds: the frame holding the bad instant leaves the
    // loudness window on the way, and every block stays sound.
    for (int block = 0; block < 1125; ++block)
    {
        const auto& o = hit.processBlock();
        clean.processBlock();

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < o.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (o.getSample (ch, i))) << "block " << block;

        ASSERT_TRUE (Telemetry (hit.processor).allFinite()) << "block " << block;
    }

    const Telemetry endHit (hit.processor), endClean (clean.processor);
    EXPECT_NEAR (endHit.gain, endClean.gain, 0.01f);
    EXPECT_NEAR (endHit.autoRms, endClean.autoRms, 0.01f);
    EXPECT_NEAR (endHit.rms, endClean.rms, 0.01f);
    EXPECT_EQ (endHit.led, endClean.led);
}

// Two modes, three bad values and three positions make 18 runs. The positions are the first
// sample, one inside and the last of a 512 sample block.
INSTANTIATE_TEST_SUITE_P (Pipeline,
                          NonFiniteInput,
                          testing::Combine (testing::Values (false, true),
                                            testing::Values (std::numeric_limits<float>::quiet_NaN(),
                                                             std::numeric_limits<float>::infinity(),
                                                             -std::numeric_limits<float>::infinity()),
                                            testing::Values (0, 200, 511)),
                          [] (const auto& info) {
                              // GoogleTest needs unique names made of letters, digits and
                              // underscores, for example AutoNaNAt511. NaN is tested first because
                              // it is not greater than 0 and would otherwise be named MinusInf.
                              const auto value = std::get<1> (info.param);
                              return std::string (std::get<0> (info.param) ? "Auto" : "Manual")
                                   + (std::isnan (value) ? "NaN" : value > 0 ? "PlusInf" : "MinusInf")
                                   + "At" + std::to_string (std::get<2> (info.param));
                          });
} // namespace
