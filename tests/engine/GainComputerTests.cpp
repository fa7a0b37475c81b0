// How the applied gain moves: the manual glide, the automatic rule and its
// limits, and what a mode switch does to a glide in progress.

#include "GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Steps the gain stage sample by sample: each test prepares its own object, commands a gain
// directly or through the automatic rule, and draws gains from it. The tests tell apart the
// commanded gain, read with getGainDb, and the gain reached so far, read with getCurrentGainDb. A
// glide advances as gains are drawn, so the loop counts stand for time: at 48 kHz, 1440 draws make
// the 30 ms manual glide and 19200 the 0.4 s automatic one.
float toDb (float gain) { return 20.0f * std::log10 (gain); }

TEST (GainComputer, GlidesToTheManualGainInAStraightLineInDecibels)
{
    // The ramp lasts 0.03 s at each rate, for example 0.03 * 44100 = 1323 samples.
    const struct
    {
        double sampleRate;
        int rampSamples;
    } cases[] = { { 48000.0, 1440 }, { 44100.0, 1323 }, { 96000.0, 2880 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        GainComputer gain;
        gain.prepare (c.sampleRate);
        gain.setTargetGainDb (-6.0f);

        // The first draw is already one step along the ramp, so the count starts at 1: at 48 kHz,
        // sample 720 of 1440 reads -3 dB. The final ramp sample is left to the exact check below.
        for (int k = 1; k < c.rampSamples; ++k)
        {
            const auto db = toDb (gain.getNextGain());
            ASSERT_NEAR (db, -6.0f * (float) k / (float) c.rampSamples, 2.0e-3f) << "sample " << k;
        }

        EXPECT_EQ (gain.getNextGain(), std::pow (10.0f, -6.0f * 0.05f)) << "the last ramp sample is the target";
        EXPECT_FALSE (gain.isGliding());

        for (int k = 0; k < 100; ++k)
            ASSERT_EQ (gain.getNextGain(), std::pow (10.0f, -6.0f * 0.05f));
    }
}

TEST (GainComputer, AimsTheAdaptiveLoudnessAtMinus18WithinItsRules)
{
    // The target is -18 minus the adaptive loudness, limited to 24 dB either way: -30 gives +12,
    // while -50 would give +32 and stops at +24. It does not depend on the present gain, which
    // only decides whether the move is a raise or a lowering. Only a raise can be refused, by the
    // hold or by a windowed level of -45 or less, and the present gain then stays.
    const struct
    {
        const char* rule;
        float presentDb, adaptiveDb, windowedDb;
        bool hold;
        float targetDb;
    } cases[] = {
        { "raise", 0.0f, -30.0f, -20.0f, false, 12.0f },
        { "raise limited to +24", 0.0f, -50.0f, -20.0f, false, 24.0f },
        { "lower limited to -24", 0.0f, 10.0f, -5.0f, false, -24.0f },
        { "lowering ignores the hold", 0.0f, -5.84f, -8.0f, true, -12.16f },
        { "lowering ignores the hold and a quiet level", 0.0f, 0.0f, -50.0f, true, -18.0f },
        { "raise held", 0.0f, -30.0f, -20.0f, true, 0.0f },
        { "raise refused below -45", 0.0f, -30.0f, -50.0f, false, 0.0f },
        { "raise refused at -45", 0.0f, -30.0f, -45.0f, false, 0.0f },
        { "raise allowed just above -45", 0.0f, -30.0f, -44.9f, false, 12.0f },
        { "raise held keeps a lowered gain", -6.0f, -30.0f, -20.0f, true, -6.0f },
        { "raise from a lowered gain", -6.0f, -30.0f, -20.0f, false, 12.0f },
        { "unchanged", 6.0f, -24.0f, -20.0f, true, 6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        GainComputer gain;
        gain.prepare (48000.0);
        gain.setAutomatic (true);
        // The jump sets the starting gain without a glide, so the 19200 samples counted below
        // belong to the automatic update alone.
        gain.jumpToGainDb (c.presentDb);

        gain.updateAutomaticGain (c.adaptiveDb, c.windowedDb, c.hold);
        EXPECT_NEAR (gain.getGainDb(), c.targetDb, 1.0e-4f);

        // The 0.4 s glide reaches the target, and not a sample earlier.
        for (int k = 0; k < 19199; ++k)
            gain.getNextGain();

        // Rows whose target equals the present gain have no glide, so there is no distance left to
        // check one sample before the end.
        if (std::abs (c.targetDb - c.presentDb) > 0.01f)
            EXPECT_GT (std::abs (gain.getCurrentGainDb() - c.targetDb), 1.0e-5f);

        gain.getNextGain();
        EXPECT_NEAR (gain.getCurrentGainDb(), c.targetDb, 1.0e-4f);
    }
}

TEST (GainComputer, ARefusedRaiseStopsARiseWhereItIs)
{
    GainComputer gain;
    gain.prepare (48000.0);
    gain.setAutomatic (true);
    gain.updateAutomaticGain (-30.0f, -20.0f, false);

    // 9600 samples are half of the 0.4 s glide, so the rise from 0 to +12 dB has reached about +6
    // dB.
    for (int k = 0; k < 9600; ++k)
        gain.getNextGain();

    const auto halfway = gain.getCurrentGainDb();
    EXPECT_NEAR (halfway, 6.0f, 0.01f);

    // The same loudness now comes with a windowed level below -45, so the raise is refused. The
    // gain reached so far becomes the commanded one, otherwise the old +12 dB target would stay in
    // force.
    gain.updateAutomaticGain (-30.0f, -50.0f, false);
    EXPECT_EQ (gain.getGainDb(), halfway);

    // This runs longer than a whole 19200 sample glide, so a rise that was still under way would
    // show.
    for (int k = 0; k < 48000; ++k)
        gain.getNextGain();

    EXPECT_NEAR (gain.getCurrentGainDb(), halfway, 1.0e-4f);
}

TEST (GainComputer, SwitchingModeEndsAGlideAtItsTarget)
{
    for (const auto toAutomatic : { true, false })
    {
        SCOPED_TRACE (toAutomatic);
        GainComputer gain;
        gain.prepare (48000.0);
        // The glide has to start in the mode that is about to be left, and one drawn sample is
        // enough to put it under way.
        gain.setAutomatic (! toAutomatic);
        gain.setTargetGainDb (-12.0f);
        gain.getNextGain();
        ASSERT_TRUE (gain.isGliding());

        gain.setAutomatic (toAutomatic);
        EXPECT_FALSE (gain.isGliding());
        EXPECT_NEAR (gain.getCurrentGainDb(), -12.0f, 1.0e-5f);

        // Later changes take the new mode's glide time.
        gain.setTargetGainDb (0.0f);
        const auto rampSamples = toAutomatic ? 19200 : 1440;

        for (int k = 0; k < rampSamples - 1; ++k)
            gain.getNextGain();

        EXPECT_TRUE (gain.isGliding());
        gain.getNextGain();
        EXPECT_FALSE (gain.isGliding());
        EXPECT_EQ (gain.getCurrentGainDb(), 0.0f);
    }
}

TEST (GainComputer, LimitsEveryCommandedGainToPlusMinus24)
{
    const struct
    {
        float commandedDb, expectedDb;
    } cases[] = { { 30.0f, 24.0f }, { -40.0f, -24.0f }, { 24.0f, 24.0f }, { -24.0f, -24.0f }, { 3.5f, 3.5f } };

    for (const auto& c : cases)
    {
        GainComputer gain;
        gain.prepare (48000.0);
        gain.jumpToGainDb (c.commandedDb);
        EXPECT_EQ (gain.getGainDb(), c.expectedDb);
        EXPECT_NEAR (gain.getCurrentGainDb(), c.expectedDb, 1.0e-4f);

        // Going back to 0 dB first clears the value left by the jump. Without it, the check after
        // setTargetGainDb could pass on the old limited gain.
        gain.jumpToGainDb (0.0f);
        gain.setTargetGainDb (c.commandedDb);
        EXPECT_EQ (gain.getGainDb(), c.expectedDb);
    }
}

TEST (GainComputer, SnapEndsAGlideAtTheCommandedGain)
{
    GainComputer gain;
    gain.prepare (48000.0);
    gain.setTargetGainDb (9.0f);

    // After 100 of 1440 samples the gain is only at about 0.6 dB, so reaching 9 dB must be the
    // work of the snap.
    for (int k = 0; k < 100; ++k)
        gain.getNextGain();

    gain.snapToGainDb();
    EXPECT_FALSE (gain.isGliding());
    EXPECT_NEAR (gain.getCurrentGainDb(), 9.0f, 1.0e-5f);
}

TEST (GainComputer, AppliesTheSameGainAsOneGetNextGainPerInstant)
{
    GainComputer applied, reference;

    for (auto* g : { &applied, &reference })
    {
        g->prepare (48000.0);
        g->setTargetGainDb (-7.3f);
    }

    // 1000 ramp samples, then the ramp ends inside the second block.
    juce::AudioBuffer<float> buffer (2, 1000);

    // The 1440 sample ramp fills the first block and ends 440 samples into the second, and the
    // third runs at a constant gain. The three blocks thus cover a ramp, the change inside a block
    // and the steady state.
    for (int block = 0; block < 3; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                buffer.setSample (ch, i, std::sin (0.01f * (float) (i + 1000 * block)) + (float) ch * 0.1f);

        juce::AudioBuffer<float> expected (buffer);

        for (int i = 0; i < 1000; ++i)
        {
            // One gain is drawn per instant and shared by both channels. Drawing inside the
            // channel loop would run the reference ramp at twice the speed.
            const auto g = reference.getNextGain();
            for (int ch = 0; ch < 2; ++ch)
                expected.setSample (ch, i, expected.getSample (ch, i) * g);
        }

        applied.applyGain (buffer.getArrayOfWritePointers(), 2, 1000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected.getSample (ch, i)) << block << ":" << ch << ":" << i;
    }
}
} // namespace
