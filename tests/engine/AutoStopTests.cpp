// The hand-over of the learnt automatic gain to manual mode, and the rest of
// the processor's 50 ms tick: idle and stall detection, the stop reset, and
// automatic mode switched on by any source. The tick is called directly.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ostrel::test::dbToAmplitude;
using ostrel::test::Driver;

// Counts what the processor tells the host about its parameters.
struct ParameterWatch final : juce::AudioProcessorParameter::Listener
{
    // Holds a reference and removes itself on destruction, so a watch must be declared after the
    // session that owns the processor, to be destroyed before it.
    explicit ParameterWatch (OstrelBriskoProcessor& p) : processor (p)
    {
        processor.gainParam->addListener (this);
        processor.autoGainParam->addListener (this);
    }

    ~ParameterWatch() override
    {
        processor.gainParam->removeListener (this);
        processor.autoGainParam->removeListener (this);
    }

    // Both parameters share one count, so a hand-over shows as two changes: the gain and the
    // automatic mode switch.
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override { ++gestures; }

    OstrelBriskoProcessor& processor;
    int changes = 0;
    int gestures = 0;
};

// Automatic mode, playing, option on, with the timer ticking every ~50 ms of audio.
struct AutoSession : Driver
{
    // Automatic mode goes on before the first tick because that tick merely observes: the mode is
    // then the starting state, not a switch-on that would request a resync and a reset.
    AutoSession()
    {
        setAuto (true);
        playHead.playing = true;
        tick();
    }

    // Rounds up to whole blocks and ticks after each fifth one. The count starts again with each
    // call, so up to four trailing blocks pass without a tick.
    void play (double seconds)
    {
        const auto blocks = (int) std::ceil (seconds * sampleRate / blockSize);

        for (int i = 0; i < blocks; ++i)
        {
            processBlock();
            if (i % 5 == 4)
                tick();
        }
    }

    // The block has to come before the tick: it lets the processor see the stopped transport, and
    // the tick then acts on it.
    void stop()
    {
        playHead.playing = false;
        processBlock();
        tick();
    }
};

// The gain parameter's 0.1 dB steps counted from -24 dB: -12.16 lies 118.4 steps up, which rounds
// to 118 and gives -12.2. The tests compare with exact equality, so the arithmetic here must match
// the parameter's own rounding.
float snappedToGrid (float db) { return -24.0f + 0.1f * std::floor ((db + 24.0f) / 0.1f + 0.5f); }

// 4.9 and 5.1 s bracket the five-second limit. The gain itself is learnt well before that, as the
// 3 s case expects the same value, so it is the arming alone that decides whether it is handed
// over.
TEST (AutoStop, HandsOverOnlyAfterFiveSecondsOfPlaybackWithSignal)
{
    const struct
    {
        double seconds;
        bool handedOver;
    } cases[] = { { 3.0, false }, { 4.9, false }, { 5.1, true }, { 6.0, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        AutoSession s;
        ParameterWatch watch (s.processor);
        s.play (c.seconds);
        EXPECT_EQ (s.processor.autoStopArmed.load(), c.handedOver);

        // Read before the stop, as the value the parameter must take. A sine of amplitude 0.5
        // reads -5.84 dB, and -12.16 dB of gain brings that to -18 dB.
        const auto learnt = s.processor.handoverGain.load();
        ASSERT_NEAR (learnt, -12.16f, 0.05f);
        s.stop();

        EXPECT_EQ (s.autoOn(), ! c.handedOver);
        EXPECT_FALSE (s.processor.autoStopArmed.load());
        EXPECT_TRUE (s.processor.resetRequested.load()) << "every stop resets the measurement";
        // The hand-over sets the parameters without opening a change gesture, unlike a user's
        // drag.
        EXPECT_EQ (watch.gestures, 0);

        if (c.handedOver)
        {
            EXPECT_EQ (s.paramGainDb(), snappedToGrid (learnt));
            EXPECT_EQ (watch.changes, 2);

            // The next blocks glide to the handed-over gain in manual mode.
            s.processBlock();
            s.processBlock();
            s.processBlock();
            EXPECT_NEAR (s.publishedGainDb(), s.paramGainDb(), 1.0e-4f);
        }
        else
        {
            EXPECT_EQ (s.paramGainDb(), 0.0f);
            EXPECT_EQ (watch.changes, 0);
        }
    }
}

// The -70 dB sine plays for 4 s without starting the count. With the 4.9 s after it, playback is
// already at 8.9 s, yet the arming waits until the loud part alone passes five.
TEST (AutoStop, CountsFromTheFirstBlockWithSignal)
{
    AutoSession s;
    s.sine.amplitude = dbToAmplitude (-70.0f);
    s.play (4.0);
    EXPECT_FALSE (s.processor.autoStopArmed.load());

    s.sine.amplitude = 0.5f;
    s.play (4.9);
    EXPECT_FALSE (s.processor.autoStopArmed.load()) << "the quiet start does not count";

    s.play (0.2);
    EXPECT_TRUE (s.processor.autoStopArmed.load());
}

TEST (AutoStop, TheOptionSwitchedOffClearsTheCountAndTheArming)
{
    AutoSession s;
    s.play (6.0);
    ASSERT_TRUE (s.processor.autoStopArmed.load());

    s.processor.autoStopEnabled = false;
    // One block with the option off is enough to clear the arming; no tick is needed.
    s.processBlock();
    EXPECT_FALSE (s.processor.autoStopArmed.load());

    // On again: the five seconds start afresh.
    s.processor.autoStopEnabled = true;
    // 4.8 s and then 0.3 s again bracket the limit, which shows that nothing of the first 6 s was
    // kept.
    s.play (4.8);
    EXPECT_FALSE (s.processor.autoStopArmed.load());
    s.play (0.3);
    EXPECT_TRUE (s.processor.autoStopArmed.load());

    // Off at the stop: no hand-over.
    s.processor.autoStopEnabled = false;
    s.stop();
    EXPECT_TRUE (s.autoOn());
    EXPECT_EQ (s.paramGainDb(), 0.0f);
}

// The transport stops while bypassed, with the hand-over armed. Neither that stop nor the first
// block after bypass may change the parameters, and that block also has to clear the old arming.
TEST (AutoStop, NoHandOverWhenBypassedAtTheStop)
{
    AutoSession s;
    s.play (6.0);
    ASSERT_TRUE (s.processor.autoStopArmed.load());

    s.setBypass (true);
    s.stop();
    EXPECT_TRUE (s.autoOn());

    // Out of bypass, the stop is seen again and the measurement starts afresh.
    s.setBypass (false);
    s.processBlock();
    s.tick();
    EXPECT_TRUE (s.autoOn());
    EXPECT_FALSE (s.processor.autoStopArmed.load());
    EXPECT_EQ (s.paramGainDb(), 0.0f);
}

// The host stops calling while the transport still says playing, so no block can report the stop
// and the tick has to notice it from the time of the last block.
TEST (AutoStop, AStallWhileArmedAndPlayingHandsOverExactlyOnce)
{
    AutoSession s;
    s.play (6.0);
    ASSERT_TRUE (s.processor.autoStopArmed.load());
    const auto learnt = s.processor.handoverGain.load();

    ParameterWatch watch (s.processor);
    // Stands in for 1.5 s of waiting. No block may run after this, as it would count as a sign of
    // life and end the stall.
    s.processor.lastBlockMs = juce::Time::getMillisecondCounter() - 1500;

    for (int i = 0; i < 5; ++i)
        s.tick();

    EXPECT_FALSE (s.autoOn());
    EXPECT_EQ (s.paramGainDb(), snappedToGrid (learnt));
    // Five ticks, but one change for each of the two parameters: the repeated ticks did not hand
    // over again.
    EXPECT_EQ (watch.changes, 2);
    EXPECT_TRUE (s.processor.processingIdle.load());
    EXPECT_TRUE (s.processor.resetRequested.load());
}

// The first tick uses up the stall even when the option forbids the hand-over. The arming survives
// because no block runs to clear it, so it cannot be what holds the later ticks back.
TEST (AutoStop, OnlyTheFirstTickOfAStallMayHandOver)
{
    AutoSession s;
    s.play (6.0);
    ASSERT_TRUE (s.processor.autoStopArmed.load());

    // The stall is first seen with the option off...
    s.processor.lastBlockMs = juce::Time::getMillisecondCounter() - 1500;
    s.processor.autoStopEnabled = false;
    s.tick();
    s.processor.autoStopEnabled = true;

    // ...so later ticks of the same stall do nothing.
    s.tick();
    s.tick();
    EXPECT_TRUE (s.autoOn());
    EXPECT_TRUE (s.processor.autoStopArmed.load());
}

// The cases place the idle limit between 150 and 250 ms and the stall limit between 900 and 1100
// ms. In between, the processor is idle but keeps automatic mode.
TEST (AutoStop, TheTimerTellsIdleFromStalled)
{
    // milliseconds since the last block (none: never processed) -> idle, hand-over
    const struct
    {
        std::optional<std::uint32_t> sinceLastBlockMs;
        bool idle;
        bool handedOver;
    } cases[] = {
        { 10u, false, false }, { 150u, false, false }, { 250u, true, false }, { 900u, true, false },
        { 1100u, true, true }, { std::nullopt, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sinceLastBlockMs ? (int) *c.sinceLastBlockMs : -1);
        AutoSession s;
        s.play (6.0);
        ASSERT_TRUE (s.processor.autoStopArmed.load());

        // Cleared first, so that a true value afterwards comes from this tick.
        s.processor.processingIdle = false;
        const auto now = juce::Time::getMillisecondCounter();
        // Zero stands for no block processed so far: that counts as idle, but not as a stall,
        // however large the difference to the current time is.
        s.processor.lastBlockMs = c.sinceLastBlockMs ? now - *c.sinceLastBlockMs : 0u;
        s.tick();

        EXPECT_EQ (s.processor.processingIdle.load(), c.idle);
        EXPECT_EQ (s.autoOn(), ! c.handedOver);
    }
}

// Six seconds of playback would arm automatic mode; here neither the arming nor the stop may touch
// the gain.
TEST (AutoStop, NothingIsArmedInManualMode)
{
    Driver d;
    d.playHead.playing = true;
    d.tick();
    d.processSeconds (6.0);
    EXPECT_FALSE (d.processor.autoStopArmed.load());
    d.playHead.playing = false;
    d.processBlock();
    d.tick();
    EXPECT_EQ (d.paramGainDb(), 0.0f);
}

//==============================================================================
TEST (AutoModeSwitch, TheFirstTickAfterPrepareOnlyObserves)
{
    Driver d;
    d.setGainDb (5.0f);
    d.setAuto (true);
    d.prepare();
    // Cleared after prepare, so that a request seen later can be put down to the ticks.
    d.processor.resetRequested = false;

    d.tick();
    d.tick();
    // Still 0 and not the manual 5 dB: automatic mode was already on at the first tick, so there
    // was no change to react to.
    EXPECT_EQ (d.processor.handoverGain.load(), 0.0f);
    EXPECT_FALSE (d.processor.gainResyncRequested.load());
    EXPECT_FALSE (d.processor.resetRequested.load());

    // Primed with automatic mode off, the switch is noticed.
    d.setAuto (false);
    // The tick between the two settings is needed: the switch is noticed by comparing with the
    // mode seen at the previous tick, and off and on again between ticks would go unseen.
    d.tick();
    d.setAuto (true);
    d.tick();
    EXPECT_EQ (d.processor.handoverGain.load(), d.paramGainDb());
    EXPECT_TRUE (d.processor.gainResyncRequested.load());
    EXPECT_TRUE (d.processor.resetRequested.load());
}

TEST (AutoModeSwitch, SwitchedOnWithoutAudioItStartsFromTheManualGainWithAFreshMeasurement)
{
    AutoSession s;
    s.play (3.0);
    // Three seconds are too short for a hand-over, so automatic mode stays on and its last gain of
    // -12.16 dB remains published, clearly apart from the +5 dB set next.
    s.stop();
    ASSERT_NEAR (s.publishedGainDb(), -12.16f, 0.05f);

    // No blocks arrive while the user goes to manual, sets +5 dB and back to automatic.
    s.setAuto (false);
    s.setGainDb (5.0f);
    s.tick();
    s.setAuto (true);
    s.tick();
    EXPECT_EQ (s.processor.handoverGain.load(), s.paramGainDb());

    // The new peak is -20 dB, lower than the -6 dB of a 0.5 sine, so a maximum kept from before
    // the switch would show.
    s.sine.amplitude = 0.1f;
    s.processBlock();
    EXPECT_NEAR (s.publishedGainDb(), 5.0f, 1.0e-4f) << "not the last automatic gain";
    EXPECT_NEAR (s.processor.publishedMaxPeakDb.load(), -20.0f, 0.01f) << "a fresh measurement";
}

// With blocks arriving, the tick passes on the manual gain but requests neither a resync nor a
// reset, unlike the switch without audio.
TEST (AutoModeSwitch, SwitchedOnDuringPlaybackItKeepsTheHistoryAndHoldsRaises)
{
    Driver d;
    d.playHead.playing = true;
    d.setGainDb (5.0f);
    d.sine.amplitude = dbToAmplitude (-40.0f);
    d.tick();

    for (int i = 0; i < 200; ++i)
    {
        d.processBlock();
        if (i % 5 == 4)
            d.tick();
    }

    const auto maxPeak = d.processor.publishedMaxPeakDb.load();
    d.setAuto (true);
    d.tick();
    EXPECT_EQ (d.processor.handoverGain.load(), d.paramGainDb());
    EXPECT_FALSE (d.processor.gainResyncRequested.load());
    EXPECT_FALSE (d.processor.resetRequested.load());

    d.processBlock();
    EXPECT_NEAR (d.processor.publishedAutoRmsDb.load(), -39.82f, 0.02f) << "the history is kept";
    EXPECT_EQ (d.processor.publishedMaxPeakDb.load(), maxPeak);

    // The history already calls for far more than the manual 5 dB, yet the gain must stay there
    // through these 45 blocks and the one before them.
    for (int i = 1; i < 46; ++i)
    {
        d.processBlock();
        ASSERT_NEAR (d.publishedGainDb(), d.paramGainDb(), 1.0e-4f) << "block " << i;
    }

    d.processSeconds (1.0);
    // The raise held back until now: a reading of -39.82 dB plus 21.82 dB comes to -18 dB, the
    // same level as in the hand-over tests.
    EXPECT_NEAR (d.publishedGainDb(), 21.82f, 0.05f);
}
} // namespace
