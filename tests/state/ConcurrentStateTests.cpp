// State calls from other threads while audio runs, as hosts make them: an
// autosave thread saves, a loader thread restores projects and presets, the
// host automates from a thread of its own, the audio thread plays (with the
// transport starting and stopping, AUTO switching), and the message thread
// runs the processor's and the editor's timers and resizes the open editor,
// as a user dragging the resize grip does. Every save must be a whole state
// of one moment, every load must land whole, and the audio must stay sound.
// Under ThreadSanitizer (scripts/sanitize.sh) this is the data-race test of
// these paths.

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TemporaryHome.h"
#include "../support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// No display: the editor is never put on screen here.
const bool headless = []
{
    unsetenv ("DISPLAY");
    unsetenv ("WAYLAND_DISPLAY");
    return true;
}();

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

class AtomicPlayHead final : public juce::AudioPlayHead
{
public:
    std::atomic<bool> playing { true };

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        return info;
    }
};

// A state as a project stores it, made by the plug-in itself.
juce::MemoryBlock stateWith (float gainDb, bool automatic, int editorWidth)
{
    OstrelBriskoProcessor source;
    source.gainParam->setValueNotifyingHost (source.gainParam->convertTo0to1 (gainDb));
    source.autoGainParam->setValueNotifyingHost (automatic ? 1.0f : 0.0f);
    source.editorWidth = editorWidth;
    source.editorHeight = juce::roundToInt (editorWidth * 855.0 / 1093.0);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

struct SavedState
{
    float gainDb = 0.0f;
    bool automatic = false;
    int width = 0;
    int height = 0;
};

// Reads a saved state: nullopt unless it is a whole state (the root with both
// sizes, the three parameters with their values).
std::optional<SavedState> read (const juce::MemoryBlock& block)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

    if (xml == nullptr || ! xml->hasTagName ("OSTREL_BRISKO_STATE") || xml->getNumChildElements() != 3
        || ! xml->hasAttribute ("editorWidth") || ! xml->hasAttribute ("editorHeight"))
        return std::nullopt;

    SavedState state { 0.0f, false, xml->getIntAttribute ("editorWidth"), xml->getIntAttribute ("editorHeight") };
    int found = 0;

    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (! param->hasAttribute ("value"))
            return std::nullopt;

        const auto id = param->getStringAttribute ("id");
        const auto value = param->getDoubleAttribute ("value");
        found += id == "gain_db" || id == "auto_gain" || id == "bypass";

        if (id == "gain_db")
            state.gainDb = (float) value;
        else if (id == "auto_gain")
            state.automatic = value >= 0.5;
    }

    if (found != 3)
        return std::nullopt;

    return state;
}

TEST (ConcurrentState, SavesAndLoadsFromOtherThreadsWhileAudioRuns)
{
    ASSERT_TRUE (headless);
    const ostrel::test::TemporaryHome home;

    // The projects the loader switches between.
    const std::vector<std::pair<SavedState, juce::MemoryBlock>> projects {
        { { -6.0f, false, 800, 626 }, stateWith (-6.0f, false, 800) },
        { { 12.5f, true, 1093, 855 }, stateWith (12.5f, true, 1093) },
        { { 0.0f, false, 600, 469 }, stateWith (0.0f, false, 600) },
    };

    OstrelBriskoProcessor processor;
    AtomicPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (kRate, kBlock);
    processor.prepareToPlay (kRate, kBlock);

    // The open editor, on the message thread (this one).
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, saves { 0 }, loads { 0 }, automations { 0 }, badSaves { 0 };
    std::atomic<bool> audioFault { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stop)
        {
            for (int i = 0; i < kBlock; ++i, phase += 0.031)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (phase));

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        audioFault = true;

            // The transport stops and starts now and then.
            if (++blocks % 200 == 0)
                playHead.playing = ! playHead.playing;

            std::this_thread::sleep_for (1ms);
        }
    });

    std::thread autosave ([&]
    {
        while (! stop)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            ++saves;

            if (! read (block).has_value())
                ++badSaves;

            std::this_thread::sleep_for (2ms);
        }
    });

    std::thread loader ([&]
    {
        for (size_t n = 0; ! stop; ++n)
        {
            const auto& project = projects[n % projects.size()].second;
            processor.setStateInformation (project.getData(), (int) project.getSize());
            ++loads;
            std::this_thread::sleep_for (3ms);
        }
    });

    std::thread automation ([&]
    {
        for (int n = 0; ! stop; ++n)
        {
            processor.gainParam->setValueNotifyingHost (processor.gainParam->convertTo0to1 ((float) (n % 48) - 24.0f));
            ++automations;
            std::this_thread::sleep_for (2ms);
        }
    });

    // The message thread: timers run, the user drags the resize grip.
    const auto end = juce::Time::getMillisecondCounter() + 3000;

    for (int width = 546; juce::Time::getMillisecondCounter() < end; width = width >= 1400 ? 546 : width + 37)
    {
        editor->setSize (width, juce::roundToInt (width * 855.0 / 1093.0));
        ostrel::test::pumpMessages (5);
    }

    stop = true;
    audio.join();
    autosave.join();
    loader.join();
    automation.join();

    EXPECT_GT (blocks.load(), 500);
    EXPECT_GT (saves.load(), 200);
    EXPECT_GT (loads.load(), 200);
    EXPECT_GT (automations.load(), 200);
    EXPECT_EQ (badSaves.load(), 0) << "saves that do not read back as a whole state";
    EXPECT_FALSE (audioFault.load()) << "samples that are not finite";

    // After the storm, a load lands whole and a save gives it back.
    const auto& [expected, block] = projects[1];
    processor.setStateInformation (block.getData(), (int) block.getSize());
    ostrel::test::pumpMessages (50);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto state = read (saved);
    ASSERT_TRUE (state.has_value());
    EXPECT_FLOAT_EQ (state->gainDb, expected.gainDb);
    EXPECT_EQ (state->automatic, expected.automatic);
    EXPECT_EQ (editor->getWidth(), expected.width) << "the open editor takes the loaded width";
    EXPECT_EQ (state->width, expected.width);
    EXPECT_EQ (state->height, expected.height);

    processor.editorBeingDeleted (editor.get());
    editor = nullptr;
    processor.releaseResources();
    processor.setPlayHead (nullptr);
}
} // namespace

namespace
{
// A host that loads a project on its own thread and deletes the instance at
// once, while the message thread runs: the resize that the load leaves to the
// message thread must find the instance gone, never a half-deleted one.
TEST (ConcurrentState, AnInstanceDeletedRightAfterALoadOnTheHostsThreadEndsCleanly)
{
    ASSERT_TRUE (headless);
    const ostrel::test::TemporaryHome home;
    const auto project = stateWith (-6.0f, false, 800);
    std::atomic<bool> done { false };
    std::atomic<int> restored { 0 };

    std::thread host ([&]
    {
        for (int n = 0; n < 200; ++n)
        {
            OstrelBriskoProcessor processor;
            processor.setStateInformation (project.getData(), (int) project.getSize());
            restored += processor.editorWidth == 800;
        }

        done = true;
    });

    while (! done)
        ostrel::test::pumpMessages (1);

    host.join();
    ostrel::test::pumpMessages (50); // what is still queued finds no instance

    EXPECT_EQ (restored.load(), 200);
}
} // namespace
