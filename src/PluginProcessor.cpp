/*
 * Applies a gain to stereo audio, set by hand or driven by the measured loudness of the input, and
 * hands the automatically found gain back to manual mode when playback stops. Each block that is
 * not bypassed is measured before the gain, then amplified, and its levels are published in
 * atomics for the editor and the timer. The audio thread only raises flags for what may call into
 * the host; the 50 ms timer acts on them, writes the parameters and requests a fresh measurement,
 * which the next block not bypassed carries out. prepareToPlay has to run first, as the meters and
 * sample counts depend on its sample rate.
 */
#include "PluginProcessor.h"

#include "EditorSeam.h"
#include "Levels.h"
#include "StateCodec.h"

#include <juce_audio_processors/utilities/juce_LV2ParameterUnit.h>

// One flag for all instances in the process: the first editor to be built takes it with an
// exchange, so later ones do not count as the first show.
std::atomic<bool> OstrelBriskoProcessor::sessionGreetingShown { false };

namespace
{
// Limits in milliseconds are noticed at the first tick after they pass: with 50 ms ticks, the 200
// ms idle limit shows after about 200 to 250 ms.
constexpr int kProcessorTimerPeriodMs = 50;
constexpr std::uint32_t kIdleAfterMs = 200;         // no block for this long: idle
constexpr std::uint32_t kStallAfterMs = 1000;       // no block for this long: the host has stalled
constexpr double kAutoStopArmSeconds = 5.0;         // playback with signal before the hand-over is armed
constexpr float kAutoStopSignalDb = -60.0f;         // dBFS block peak that counts as signal
constexpr float kAutoClipLevel = 0.8912509f;        // -1 dBFS, the output limit of automatic mode
} // namespace

// The audio thread shares only single atomic values; none of them may hide a lock.
static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

//==============================================================================
namespace
{
// gain_db names its unit, dB, for LV2 hosts' own controls; its label (which
// VST3 hosts show after the value) stays empty.
class GainParameter final : public juce::AudioParameterFloat,
                            public juce::LV2ParameterUnit
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

    // The LV2 units vocabulary spells decibel in lower case.
    const char* getLV2UnitName() const override { return "db"; }
};
} // namespace

// The constructor casts these parameters back to their float and bool types, so a changed type or
// ID here would leave it with a null pointer.
juce::AudioProcessorValueTreeState::ParameterLayout OstrelBriskoProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The 1 in each ParameterID is JUCE's version hint, which keeps Audio Unit parameters in a
    // stable order; a parameter added later needs a higher one.
    layout.add (std::make_unique<GainParameter> (juce::ParameterID { ParamIDs::gainDb, 1 },
                                                 "Gain",
                                                 juce::NormalisableRange<float> (ostrel::kMinGainDb,
                                                                                 ostrel::kMaxGainDb,
                                                                                 ostrel::kGainStepDb),
                                                 0.0f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::autoGain, 1 },
                                                            "Auto Gain",
                                                            false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamIDs::bypass, 1 },
                                                            "Bypass",
                                                            false));
    return layout;
}

// The parameter pointers are looked up in parameters, so the class must declare that member before
// them: initialisation follows the order of declaration, not of this list.
OstrelBriskoProcessor::OstrelBriskoProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "OSTREL_BRISKO_STATE", createParameterLayout()),
      gainParam (dynamic_cast<juce::AudioParameterFloat*> (parameters.getParameter (ParamIDs::gainDb))),
      autoGainParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::autoGain))),
      bypassParam (dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParamIDs::bypass)))
{
    handoverGain.store (ostrel::limitGainDb (gainParam->get()));
    // A resize posted to the message thread holds the relay, not the processor, so it can still
    // find out that the processor has gone.
    loadedSizeRelay->processor = this;
    startTimer (kProcessorTimerPeriodMs);
}

OstrelBriskoProcessor::~OstrelBriskoProcessor()
{
    // No tick may run once the members it reads are being destroyed.
    stopTimer();

    // Waits for a resize that is already running; one that comes later finds a null processor and
    // does nothing.
    const std::lock_guard<std::mutex> ending (loadedSizeRelay->lock);
    loadedSizeRelay->processor = nullptr;
}

//==============================================================================
const juce::String OstrelBriskoProcessor::getName() const { return "OSTREL Brisko"; }

double OstrelBriskoProcessor::getTailLengthSeconds() const { return 0.0; }
bool OstrelBriskoProcessor::acceptsMidi() const { return false; }
bool OstrelBriskoProcessor::producesMidi() const { return false; }
bool OstrelBriskoProcessor::isMidiEffect() const { return false; }

// Hosts with a bypass control of their own drive the same switch as the page, and processBlock
// does the passing through.
juce::AudioProcessorParameter* OstrelBriskoProcessor::getBypassParameter() const { return bypassParam; }

juce::AudioProcessorEditor* OstrelBriskoProcessor::createEditor() { return ostrel::createEditor (*this); }
bool OstrelBriskoProcessor::hasEditor() const { return true; }

int OstrelBriskoProcessor::getNumPrograms() { return 1; }
int OstrelBriskoProcessor::getCurrentProgram() { return 0; }
void OstrelBriskoProcessor::setCurrentProgram (int) {}
const juce::String OstrelBriskoProcessor::getProgramName (int) { return {}; }
void OstrelBriskoProcessor::changeProgramName (int, const juce::String&) {}

bool OstrelBriskoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OstrelBriskoProcessor::prepareToPlay (double sampleRate, int)
{
    levelMeter.prepare (sampleRate);
    gainComputer.prepare (sampleRate);

    maxPeakDb = ostrel::kFloorDb;
    // With both previous states false, a first block in automatic mode counts as a switch-on and a
    // first playing block as a start.
    prevAutoOn = false;
    prevHostPlaying = false;

    autoStopSampleCount = 0;
    autoStopSignalSeen = false;
    autoStopWasPlaying = false;
    autoStopArmed.store (false, std::memory_order_relaxed);
    processingStalled = false;
    // The next tick only records the mode, so automatic mode that is already on is not mistaken
    // for a switch-on.
    timerPrimed = false;

    // A stop left over from the earlier run must not trigger a hand-over in the new one.
    transportStopped.store (false, std::memory_order_relaxed);
    isHostPlayingForTimer.store (false, std::memory_order_relaxed);

    processingIdle.store (true, std::memory_order_relaxed);
    resetRequested.store (true, std::memory_order_relaxed);
    gainResyncRequested.store (false, std::memory_order_relaxed);

    adaptiveRms.prepare (sampleRate);
}

void OstrelBriskoProcessor::releaseResources()
{
    levelMeter.reset();
    gainComputer.snapToGainDb();
    maxPeakDb = ostrel::kFloorDb;
    adaptiveRms.reset();

    processingIdle.store (true, std::memory_order_relaxed);
    resetRequested.store (true, std::memory_order_relaxed);
    gainResyncRequested.store (false, std::memory_order_relaxed);
}

int OstrelBriskoProcessor::raiseHoldLength() const noexcept
{
    return (int) std::lround (GainComputer::kRaiseHoldSeconds * getSampleRate());
}

// Forgets everything measured, but leaves the gain itself where it is. Clearing autoStopWasPlaying
// makes countAutoStop treat the next playing block as a new start, so arming needs its full time
// again.
void OstrelBriskoProcessor::resetMeasurement() noexcept
{
    adaptiveRms.reset();
    levelMeter.reset();
    maxPeakDb = ostrel::kFloorDb;
    autoStopSampleCount = 0;
    autoStopSignalSeen = false;
    autoStopArmed.store (false, std::memory_order_relaxed);
    autoStopWasPlaying = false;
    raiseHoldSamples = raiseHoldLength();
}

void OstrelBriskoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Levels decaying towards silence reach denormal floats, which are very slow on many
    // processors; they are flushed to zero here.
    const juce::ScopedNoDenormals noDenormals;
    constexpr auto relaxed = std::memory_order_relaxed;

    // Transport: without a play head or a position the host counts as playing.
    auto playing = true;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    isHostPlaying.store (playing, relaxed);
    isHostPlayingForTimer.store (playing, relaxed);

    // The stop is only flagged here: handing over notifies the host, which could hold up the audio
    // thread.
    if (! playing && prevHostPlaying)
        transportStopped.store (true, relaxed);

    processingIdle.store (false, relaxed);

    // Bypass: the input passes untouched; the meter starts afresh when it ends
    // and the gain waits at its last commanded value.
    if (bypassParam->get())
    {
        levelMeter.reset();
        gainComputer.snapToGainDb();
        return;
    }

    // Each exchange serves a request once. It comes after the bypass return, so a request made
    // during bypass waits for the first block after it.
    const auto reset = resetRequested.exchange (false, std::memory_order_acq_rel);
    const auto resync = gainResyncRequested.exchange (false, std::memory_order_acq_rel);
    const auto started = playing && ! prevHostPlaying;

    if (reset || resync || started)
        resetMeasurement();

    prevHostPlaying = playing;

    const auto autoOn = autoGainParam->get();

    if (autoOn != prevAutoOn)
    {
        gainComputer.setAutomatic (autoOn);

        // A switch-on during running playback keeps the measurement and restarts only the hold;
        // after a reset the hold is already full.
        if (autoOn && ! (reset || resync || started))
            raiseHoldSamples = raiseHoldLength();
    }

    prevAutoOn = autoOn;

    // The gain computer learns the manual gain only from blocks. If the user moved it from 0 to +6
    // dB while no blocks came, this starts automatic mode at +6 dB.
    if (resync && autoOn)
        gainComputer.jumpToGainDb (gainParam->get());

    if (! autoOn)
        gainComputer.setTargetGainDb (gainParam->get());

    // Measurements, all on the input before the gain.
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    const auto hasAudio = numChannels > 0 && numSamples > 0;

    levelMeter.process (buffer);
    // Needs this block's peak, so it follows the meter, and the gain still in use from the block
    // before, so it precedes the gain update.
    countAutoStop (playing, numSamples);

    if (hasAudio)
        adaptiveRms.process (buffer.getReadPointer (0),
                             buffer.getReadPointer (numChannels > 1 ? 1 : 0),
                             numSamples);

    // Highest input peak since the last reset: blocks at -12, -6 and -9 dB leave it at -6 dB.
    maxPeakDb = std::max (maxPeakDb, levelMeter.getPeakDb());

    if (autoOn)
    {
        // Counted down before it is used: with 1000 samples left and blocks of 512, the first
        // leaves 488 and still holds, the second reaches 0 and does not.
        if (raiseHoldSamples > 0)
            raiseHoldSamples = std::max (0, raiseHoldSamples - numSamples);

        // A block below this level leaves autoRmsDb and the automatic gain's aim as they were,
        // though the hold above still runs down.
        if (levelMeter.getRmsDb() >= GainComputer::kFreezeBelowRmsDb)
        {
            autoRmsDb = adaptiveRms.getAdaptiveRmsDb();

            // While the loudness window holds nothing but digital silence there is no
            // loudness to aim at: its empty reading would drive the gain towards
            // +24 dB at the first note after a silent stretch. The gain waits for
            // the first 0.1 s of signal to be measured instead.
            if (adaptiveRms.hasMeasurement())
                gainComputer.updateAutomaticGain (autoRmsDb, levelMeter.getRmsDb(), raiseHoldSamples > 0);
        }
    }

    // Gain, then the -1 dBFS safety clip of automatic mode.
    if (hasAudio)
        gainComputer.applyGain (buffer.getArrayOfWritePointers(),
                                std::min (numChannels, LevelMeter::kMaxMeterChannels),
                                numSamples);

    // Manual mode is not clipped. Here a sample of 1.2 leaves as about 0.891, while -0.5 passes
    // unchanged.
    if (autoOn)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = juce::jlimit (-kAutoClipLevel, kAutoClipLevel, samples[i]);
        }

        handoverGain.store (ostrel::limitGainDb (gainComputer.getCurrentGainDb()), relaxed);
    }

    // Telemetry.
    const auto gainDb = gainComputer.getCurrentGainDb();
    publishedRmsDb.store (levelMeter.getRmsDb(), relaxed);
    publishedPeakDb.store (levelMeter.getPeakDb(), relaxed);
    publishedVuDb.store (levelMeter.getVuDb(), relaxed);
    publishedGainDb.store (gainDb, relaxed);
    publishedMaxPeakDb.store (maxPeakDb, relaxed);
    publishedLed.store (LevelMeter::lampState (levelMeter.getPeakDb(), levelMeter.getRmsDb(), gainDb), relaxed);
    publishedAutoRmsDb.store (autoRmsDb, relaxed);

    // Decibels add: an input peak of -10 dB with +6 dB of gain is recorded as -4 dB. The sum does
    // not include the clip, so -2 dB with +6 dB counts as +4 dB in automatic mode too.
    if (hasAudio)
        outputPeaks.add (levelMeter.getPeakDb() + gainDb);

    lastBlockMs.exchange (juce::Time::getMillisecondCounter());
}

//==============================================================================
void OstrelBriskoProcessor::countAutoStop (bool playing, int numSamples) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto enabled = autoStopEnabled.load (relaxed);

    // Bypass is tested again because the parameter can change on another thread after processBlock
    // looked at it.
    if (! autoGainParam->get() || bypassParam->get())
    {
        autoStopSampleCount = 0;
        autoStopSignalSeen = false;
        autoStopArmed.store (false, relaxed);
    }
    else if (! (playing && enabled))
    {
        // Stopped with the option on: the seen signal and the armed state wait
        // for the timer, which acts on the stop.
        autoStopSampleCount = 0;

        if (! enabled)
        {
            autoStopSignalSeen = false;
            autoStopArmed.store (false, relaxed);
        }
    }
    else
    {
        // The armed state must be earned within one run of playback, so a new start discards the
        // last one's.
        if (! autoStopWasPlaying)
        {
            autoStopSampleCount = 0;
            autoStopSignalSeen = false;
            autoStopArmed.store (false, relaxed);
        }

        // Silence before the first signal does not count towards arming; quiet passages after it
        // do.
        if (! autoStopSignalSeen && levelMeter.getPeakDb() >= kAutoStopSignalDb)
            autoStopSignalSeen = true;

        if (autoStopSignalSeen)
        {
            autoStopSampleCount += (std::uint64_t) std::max (0, numSamples);

            // At 48000 Hz the limit is 240000 samples, which blocks of 512 reach with the 469th
            // counted block.
            if (autoStopSampleCount >= (std::uint64_t) (kAutoStopArmSeconds * getSampleRate()))
                autoStopArmed.store (true, relaxed);
        }

        // The gain at the end of the previous block.
        autoStopGainDb.store (ostrel::limitGainDb (gainComputer.getCurrentGainDb()), relaxed);
    }

    autoStopWasPlaying = playing;
}

// Runs on the message thread. The hand-over comes before the check of the mode switch, so the
// switch-off it makes is seen in the same tick.
void OstrelBriskoProcessor::timerCallback()
{
    constexpr auto relaxed = std::memory_order_relaxed;

    const auto now = juce::Time::getMillisecondCounter();
    const auto last = lastBlockMs.load();
    // A last of 0 means no block yet, so nothing can count as stalled. Unsigned subtraction
    // survives the counter's wrap: last 4294967290 and now 10 give 16.
    const std::uint32_t elapsed = last == 0 ? 0u : now - last;
    const auto recent = last != 0 && elapsed < kIdleAfterMs;

    auto stalled = false;
    auto newlyStalled = false;

    if (! recent)
    {
        processingIdle.store (true, relaxed);
        stalled = elapsed >= kStallAfterMs;
        // True for the first tick of a stall only. A gap of 600 ms is idle but not stalled; once
        // blocks return, a new stall can be reported.
        newlyStalled = stalled && ! processingStalled;
    }

    if (transportStopped.exchange (false))
    {
        if (! bypassParam->get())
        {
            // Used up even if automatic mode or the option has since been turned off, so an old
            // armed state cannot act on a later stop.
            const auto armed = autoStopArmed.exchange (false);

            if (armed && autoGainParam->get() && autoStopEnabled.load (relaxed))
                performAutoStop();
        }

        processingIdle.store (true, relaxed);
        resetRequested.store (true, relaxed);
    }
    else if (newlyStalled && isHostPlayingForTimer.load (relaxed) && autoGainParam->get()
             && ! bypassParam->get() && autoStopEnabled.load (relaxed))
    {
        // The host stopped calling us while the transport was playing.
        if (autoStopArmed.exchange (false))
        {
            // With no blocks coming, no stop edge is ever flagged, so the stall itself takes the
            // place of the stop.
            performAutoStop();
            resetRequested.store (true, relaxed);
        }
    }

    processingStalled = stalled;

    const auto autoNow = autoGainParam->get();

    if (timerPrimed)
    {
        // Polling the parameter catches a switch-on from the host or its automation as well as
        // from the page.
        if (autoNow && ! timerPrevAutoOn)
        {
            handoverGain.store (ostrel::limitGainDb (gainParam->get()), relaxed);

            // Without live playback, the next block starts automatic mode from
            // the manual gain with a fresh measurement.
            if (! (recent && isHostPlayingForTimer.load (relaxed)))
            {
                resetRequested.store (true, relaxed);
                gainResyncRequested.store (true, relaxed);
            }
        }

        timerPrevAutoOn = autoNow;
    }
    else
    {
        // The first tick after prepareToPlay only observes.
        timerPrevAutoOn = autoNow;
        timerPrimed = true;
    }
}

// The gain is written before the switch: a block in between still runs automatic mode, which does
// not follow gainParam. In the other order it could play in manual mode with the old gain.
// autoStopGainDb is not updated while stopped, so it holds the gain from playback.
void OstrelBriskoProcessor::performAutoStop()
{
    const auto learntGainDb = ostrel::limitGainDb (autoStopGainDb.load (std::memory_order_relaxed));
    gainParam->setValueNotifyingHost (gainParam->convertTo0to1 (learntGainDb));
    autoGainParam->setValueNotifyingHost (0.0f);
}

//==============================================================================
void OstrelBriskoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState brings the tree up to date with the parameters and returns a copy, so later
    // changes do not reach what is being written.
    ostrel::state::write (parameters.copyState(), editorWidth, editorHeight, destData);
}

void OstrelBriskoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto loaded = ostrel::state::read (data, sizeInBytes, parameters.state.getType(), getParameters(),
                                       kDefaultEditorWidth, kDefaultEditorHeight);

    // Data that cannot be read leaves parameters and window size as they were.
    if (! loaded.has_value())
        return;

    // Stored before the resize below, which takes its width from here.
    editorWidth = loaded->editorWidth;
    editorHeight = loaded->editorHeight;
    parameters.replaceState (loaded->tree);

    handoverGain.store (ostrel::limitGainDb (gainParam->get()));

    // An open editor takes the loaded width at once; its height follows the
    // width. Components are only touched on the message thread: a load from
    // another thread (hosts save and load from threads of their own) leaves
    // the resize to it.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyLoadedSizeToEditor();
    }
    else if (! loadedSizeRelay->posted.exchange (true))
    {
        // While one resize is waiting, further loads post no other: it reads the size when it runs
        // and so applies the newest.
        const auto sent = juce::MessageManager::callAsync ([relay = loadedSizeRelay]
        {
            // Cleared before the size is read, so a load that arrives during the resize posts
            // another.
            relay->posted = false;
            // Held for the whole resize, so the destructor cannot finish while the processor is in
            // use here.
            const std::lock_guard<std::mutex> resizing (relay->lock);

            if (relay->processor != nullptr)
                relay->processor->applyLoadedSizeToEditor();
        });

        // A failed post never runs the callback that clears the flag, and later loads would then
        // post nothing.
        if (! sent)
            loadedSizeRelay->posted = false;
    }
}

// Call on the message thread only; without an open editor nothing happens.
void OstrelBriskoProcessor::applyLoadedSizeToEditor()
{
    ostrel::applyLoadedSizeToOpenEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OstrelBriskoProcessor();
}
