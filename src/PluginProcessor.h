#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "AdaptiveRmsCalculator.h"
#include "EditorSizing.h"
#include "GainComputer.h"
#include "LevelMeter.h"
#include "Levels.h"
#include "OstrelSettings.h"
#include "PeakIntervals.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ParamIDs
{
inline constexpr auto gainDb = "gain_db";
inline constexpr auto autoGain = "auto_gain";
inline constexpr auto bypass = "bypass";
} // namespace ParamIDs

class OstrelBriskoProcessor : public juce::AudioProcessor,
                              private juce::Timer
{
public:
    OstrelBriskoProcessor();
    ~OstrelBriskoProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Hands the learnt automatic gain over to manual mode (message thread).
    void performAutoStop();

    // The processor's 50 ms tick (message thread); public so that tests can
    // drive it directly.
    void timerCallback() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // Audio-thread activity and transport, shared with the timers.
    std::atomic<std::uint32_t> lastBlockMs { 0 };       // millisecond counter of the last processed block; 0 = never
    std::atomic<bool> isHostPlaying { false };          // read by the editor
    std::atomic<bool> isHostPlayingForTimer { false };  // read by the processor timer
    std::atomic<bool> transportStopped { false };       // raised by the audio thread, taken by the timer

    // Auto-stop option and state.
    std::atomic<bool> autoStopEnabled { true };         // written by the editor
    std::atomic<bool> autoStopArmed { false };          // written by the audio thread, taken by the timer
    std::atomic<float> autoStopGainDb { 0.0f };         // dB, limited to +-24

    std::atomic<float> handoverGain { 0.0f };           // dB, limited to +-24: the automatic gain to hand over

    // Pixels, saved in the state chunk. Written by the editor and by state
    // loads, which hosts also make from threads of their own.
    std::atomic<int> editorWidth { kDefaultEditorWidth };
    std::atomic<int> editorHeight { kDefaultEditorHeight };

    juce::AudioProcessorValueTreeState parameters;

    std::atomic<bool> processingIdle { true };
    std::atomic<bool> resetRequested { true };          // consumed by the audio thread
    std::atomic<bool> gainResyncRequested { false };    // consumed by the audio thread

    // Signal path; audio thread only once processing runs.
    LevelMeter levelMeter;
    GainComputer gainComputer;
    AdaptiveRmsCalculator adaptiveRms;

    // Published block values: written by the audio thread at the end of every
    // non-bypassed block, read by the editor's telemetry timer.
    std::atomic<float> publishedRmsDb { ostrel::kFloorDb };
    std::atomic<float> publishedPeakDb { ostrel::kFloorDb };
    std::atomic<float> publishedVuDb { ostrel::kFloorDb };
    std::atomic<float> publishedGainDb { 0.0f };
    std::atomic<float> publishedMaxPeakDb { ostrel::kFloorDb };
    std::atomic<std::int32_t> publishedLed { 0 };
    std::atomic<float> publishedAutoRmsDb { ostrel::kFloorDb };

    // The output's peak as the clip lamp reads it (input block peak + applied
    // gain, dBFS), the highest since each open editor's last telemetry call:
    // added by the audio thread for every non-bypassed block with audio.
    ostrel::PeakIntervals outputPeaks;

    OstrelSettings settings;

    juce::AudioParameterFloat* gainParam = nullptr;
    juce::AudioParameterBool* autoGainParam = nullptr;
    juce::AudioParameterBool* bypassParam = nullptr;

    // True once the first editor of this process has been created.
    static std::atomic<bool> sessionGreetingShown;

private:
    // Gives an open editor the size of a loaded state (message thread).
    void applyLoadedSizeToEditor();

    // A state loaded on another thread resizes the open editor on the
    // message thread, the only thread that touches components, through a
    // message that holds this relay, not the processor: a host may delete the
    // processor on its own thread right after such a load, before or while
    // the message is handled. The resize and the processor's end exclude each
    // other through the lock; after the end the relay resizes nothing.
    struct LoadedSizeRelay
    {
        std::mutex lock;
        OstrelBriskoProcessor* processor = nullptr;  // nullptr once the processor ends
        std::atomic<bool> posted { false };           // a message is on its way
    };

    void resetMeasurement() noexcept;
    void countAutoStop (bool playing, int numSamples) noexcept;
    int raiseHoldLength() const noexcept;

    // Audio-thread state of the pipeline.
    float maxPeakDb = ostrel::kFloorDb;                 // dBFS, peak hold since the last measurement reset
    std::uint64_t autoStopSampleCount = 0;              // samples of playback since the signal was seen
    bool autoStopSignalSeen = false;
    bool autoStopWasPlaying = false;
    bool prevAutoOn = false;
    bool prevHostPlaying = false;
    float autoRmsDb = ostrel::kFloorDb;                 // dB, last adaptive RMS
    int raiseHoldSamples = 0;

    // Processor timer state (message thread).
    bool processingStalled = false;
    bool timerPrevAutoOn = false;
    bool timerPrimed = false;

    const std::shared_ptr<LoadedSizeRelay> loadedSizeRelay = std::make_shared<LoadedSizeRelay>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrelBriskoProcessor)
};
