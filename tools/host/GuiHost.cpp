// ostrel-gui-host: a small VST3 and LV2 host with a window. It loads a bundle
// through the framework's VST3 or LV2 hosting (a bundle named *.lv2, with its
// X11 UI), opens the plug-in's editor in a window of its own, runs audio
// through the plug-in in real time and answers commands on standard input, one
// line each, so that a script can drive it while a person (or xdotool) uses
// the window.
//
//   ostrel-gui-host <bundle.vst3 or bundle.lv2> [--at X,Y] [--instances N] [--set <id>=<value>]...
//                   [--also <bundle>]... [--global <library>]...
//
// --set changes a parameter before the window opens, as a loaded project
// would; <id> is gain_db (value in dB), auto_gain or bypass (0 or 1).
// --instances loads N instances of the plug-in (default 1), each with its
// editor in a window of its own, side by side from X,Y (1120 pixels apart);
// one audio thread plays the same tone through all of them.
// --also loads one instance of another plug-in after those, with its editor
// in the next window (--set leaves it alone).
// --global loads a library into the process's global symbol scope before any
// plug-in (dlopen with RTLD_GLOBAL), as hosts that load their plug-ins so do.
//
// A command that starts with "#<i> " goes to instance i (counted from 0);
// without it, to instance 0. Every reply about instance i > 0 starts with
// "#<i> ".
//
// Commands and their replies on standard output:
//   params                 params gain_db=<dB, 2 decimals> auto_gain=<0|1> bypass=<0|1>
//   set <id> <value>       set <id> <value>  (host automation, as --set)
//   editor                 editor <x> <y> <width> <height>   (the plug-in view on screen)
//   size <width> <height>  size <width> <height>  (the plug-in view resized, as a host resizes
//                                            it; the window follows)
//   audio on|off           audio on|off      (a 1 kHz sine at -40 dBFS, stereo, in real time)
//   audio sweep            audio sweep       (the sine swinging between -36 and -12 dBFS every
//                                            two seconds, so that a meter keeps moving)
//   audio level <dBFS>     audio level <dBFS> (the sine, steady at that peak level, -100 ... 0)
//   audio blocks <samples> audio blocks <samples> (the host's block size from now on, 16 ... 4096;
//                                            480 at the start; blocks keep coming in real time)
//   audio clip <dBFS>      audio clip <dBFS>  (the next block alone played with that peak, -100 ... +12,
//                                            as a snare hit that clips in one block)
//   transport play|stop    transport play|stop
//   close                  closed            (the window and the editor deleted, as a
//                                            host does when its user closes the window)
//   open                   ready editor ...  (a new editor in a new window, once on screen)
//   level                  level <peak of the last output block, dBFS, 1 decimal>
//   state                  state <bytes>  (the state saved and loaded back, as a host
//                          does when it saves and reopens a project)
//   quit                   (exits)
// When the window is on screen it prints "ready" followed by the editor line.
// Errors go to standard error and end the program with status 1.

#include "HostHarness.h"

#include <atomic>
#include <iostream>
#include <thread>

#include <dlfcn.h>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 480; // 10 ms, until "audio blocks" changes it
constexpr int kMinBlockSize = 16, kMaxBlockSize = 4096;
constexpr float kSineLevelDb = -40.0f; // quiet enough that +24 dB does not clip
constexpr float kSweepLowDb = -36.0f, kSweepHighDb = -12.0f, kSweepPeriodSeconds = 2.0f;

// The transport the plug-in sees: stopped or playing, advancing while playing.
class HostPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setTimeInSamples (samplePosition.load());
        info.setTimeInSeconds ((double) samplePosition.load() / kSampleRate);
        info.setBpm (120.0);
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<juce::int64> samplePosition { 0 };
};

// One loaded instance: the plug-in, its window and the peak of its last block.
struct Slot
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::DocumentWindow> window;
    std::atomic<float> outputPeak { 0.0f };
};

// Calls processBlock of every instance every 10 ms while audio is on; does
// nothing while off, as a host does when its audio device stops (the thread
// sleeps until audio is switched on: a measurement of the editor's cost sees
// no host clock ticking).
class AudioPump final : public juce::Thread
{
public:
    AudioPump (std::vector<std::unique_ptr<Slot>>& s, HostPlayHead& h)
        : juce::Thread ("ostrel-gui-host audio"), slots (s), playHead (h)
    {
        buffer.setSize (2, kMaxBlockSize);
    }

    ~AudioPump() override { stopThread (2000); }

    void run() override
    {
        const auto step = juce::MathConstants<double>::twoPi * 1000.0 / kSampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();
        double phase = 0.0, sweepPhase = 0.0;

        while (! threadShouldExit())
        {
            if (! audioOn.load())
            {
                wait (-1); // setAudio() or stopThread() wakes it
                next = juce::Time::getMillisecondCounterHiRes();
                continue;
            }

            const auto numSamples = blockSize.load();
            const auto blockMs = 1000.0 * numSamples / kSampleRate;
            auto levelDb = steadyLevelDb.load();

            if (sweep.load())
            {
                sweepPhase = std::fmod (sweepPhase + numSamples / (kSampleRate * kSweepPeriodSeconds), 1.0);
                const auto swing = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * sweepPhase);
                levelDb = kSweepLowDb + (kSweepHighDb - kSweepLowDb) * swing;
            }

            // A clip block is the tone scaled so that its peak is exactly the level asked for.
            const auto clipDb = pendingClipDb.exchange (kNoClip);
            auto amplitude = (double) juce::Decibels::decibelsToGain (clipDb != kNoClip ? clipDb : levelDb);

            if (clipDb != kNoClip)
            {
                auto tonePeak = 0.0;
                for (int i = 0; i < numSamples; ++i)
                    tonePeak = std::max (tonePeak, std::abs (std::sin (phase + step * i)));
                amplitude /= std::max (tonePeak, 1.0e-3);
            }

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numSamples);

            for (auto& slot : slots)
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    const auto sample = (float) (amplitude * std::sin (phase + step * i));
                    block.setSample (0, i, sample);
                    block.setSample (1, i, sample);
                }

                slot->plugin->processBlock (block, midi);
                slot->outputPeak = block.getMagnitude (0, numSamples);
            }

            phase = std::fmod (phase + step * numSamples, juce::MathConstants<double>::twoPi);

            if (playHead.playing.load())
                playHead.samplePosition += numSamples;

            next += blockMs;
            const auto untilNext = next - juce::Time::getMillisecondCounterHiRes();

            if (untilNext > 0)
                juce::Thread::sleep ((int) untilNext);
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

    void setAudio (bool on, bool sweeping, float levelDb = kSineLevelDb)
    {
        sweep = sweeping;
        steadyLevelDb = levelDb;
        audioOn = on;
        notify();
    }

    std::atomic<bool> audioOn { false };
    std::atomic<bool> sweep { false };
    std::atomic<float> steadyLevelDb { kSineLevelDb };
    std::atomic<int> blockSize { kBlockSize };

    static constexpr float kNoClip = -1000.0f;
    std::atomic<float> pendingClipDb { kNoClip };  // the next block's peak, once

private:
    std::vector<std::unique_ptr<Slot>>& slots;
    HostPlayHead& playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("OSTREL host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentOwned (editor, true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }
};

class GuiHostApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ostrel-gui-host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();

        if (args.isEmpty())
            return fail ("usage: ostrel-gui-host <bundle.vst3 or bundle.lv2> [--at X,Y] [--instances N] "
                         "[--set <id>=<value>]... [--also <bundle>]... [--global <library>]...");

        const auto here = juce::File::getCurrentWorkingDirectory();

        for (int a = 1; a + 1 < args.size(); ++a)
        {
            if (args[a] != "--global")
                continue;

            if (dlopen (here.getChildFile (args[a + 1]).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
                return fail ("ostrel-gui-host: cannot load " + args[a + 1] + ": " + juce::String (dlerror()));
        }

        if (const auto at = args.indexOf ("--at"); at > 0 && at + 1 < args.size())
            windowPosition = { args[at + 1].upToFirstOccurrenceOf (",", false, false).getIntValue(),
                               args[at + 1].fromFirstOccurrenceOf (",", false, false).getIntValue() };

        auto numInstances = 1;

        if (const auto n = args.indexOf ("--instances"); n > 0 && n + 1 < args.size())
            numInstances = args[n + 1].getIntValue();

        if (numInstances < 1)
            return fail ("ostrel-gui-host: --instances needs a number of at least 1");

        juce::Array<juce::File> bundles;

        for (int i = 0; i < numInstances; ++i)
            bundles.add (here.getChildFile (args[0]));

        for (int a = 1; a + 1 < args.size(); ++a)
            if (args[a] == "--also")
                bundles.add (here.getChildFile (args[a + 1]));

        for (int i = 0; i < bundles.size(); ++i)
        {
            juce::String error;
            auto slot = std::make_unique<Slot>();
            slot->plugin = ostrel::host::createInstance (bundles[i], kSampleRate, kMaxBlockSize, error);

            if (slot->plugin == nullptr)
                return fail ("ostrel-gui-host: " + error);

            slot->plugin->setPlayHead (&playHead);
            slot->plugin->prepareToPlay (kSampleRate, kMaxBlockSize);

            for (int a = 1; a + 1 < args.size() && i < numInstances; ++a)
                if (args[a] == "--set" && ! setParameter (*slot, args[a + 1].upToFirstOccurrenceOf ("=", false, false),
                                                          args[a + 1].fromFirstOccurrenceOf ("=", false, false)))
                    return fail ("ostrel-gui-host: cannot set " + args[a + 1]);

            slots.push_back (std::move (slot));
        }

        for (int i = 0; i < bundles.size(); ++i)
            if (! openEditor (i))
                return fail ("ostrel-gui-host: the plug-in has no editor");

        pump = std::make_unique<AudioPump> (slots, playHead);
        pump->startThread (juce::Thread::Priority::high);

        std::thread ([]
        {
            std::string line;

            while (std::getline (std::cin, line))
            {
                auto command = juce::String (line).trim();
                juce::MessageManager::callAsync ([command]
                {
                    if (auto* app = dynamic_cast<GuiHostApplication*> (juce::JUCEApplication::getInstance()))
                        app->handleCommand (command);
                });
            }

            juce::MessageManager::callAsync ([] { juce::JUCEApplication::quit(); });
        }).detach();

    }

    // A new editor of instance i in a new window; "ready" once it is on screen.
    bool openEditor (int i)
    {
        auto& slot = *slots[(size_t) i];
        auto* editor = slot.plugin->createEditorIfNeeded();

        if (editor == nullptr)
            return false;

        slot.window = std::make_unique<HostWindow> (editor);
        slot.window->setTopLeftPosition (windowPosition + juce::Point<int> { i * kWindowSpacing, 0 });
        slot.window->setVisible (true);

        juce::Timer::callAfterDelay (200, [this, i] { reply (i, "ready " + describeEditor (i)); });
        return true;
    }

    void shutdown() override
    {
        pump = nullptr;

        for (auto& slot : slots)
            slot->window = nullptr;

        for (auto& slot : slots)
            slot->plugin->releaseResources();

        slots.clear();
    }

    void handleCommand (juce::String command)
    {
        auto i = 0;

        if (command.startsWithChar ('#'))
        {
            i = command.substring (1).getIntValue();
            command = command.fromFirstOccurrenceOf (" ", false, false).trim();
        }

        const auto word = command.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = command.fromFirstOccurrenceOf (" ", false, false).trim();

        if (word == "quit")
            return quit();

        if (i < 0 || i >= (int) slots.size())
            return reply (0, "unknown instance " + juce::String (i));

        auto& slot = *slots[(size_t) i];

        if (word == "params")
            return reply (i, describeParameters (slot));

        if (word == "editor")
            return reply (i, describeEditor (i));

        if (word == "set")
        {
            const auto id = argument.upToFirstOccurrenceOf (" ", false, false);
            const auto value = argument.fromFirstOccurrenceOf (" ", false, false).trim();
            return reply (i, setParameter (slot, id, value) ? "set " + id + " " + value : "unknown " + command);
        }

        if (word == "audio" && (argument == "on" || argument == "off" || argument == "sweep"))
        {
            pump->setAudio (argument != "off", argument == "sweep");
            return reply (i, "audio " + argument);
        }

        if (word == "audio" && argument.startsWith ("level ") && argument.containsAnyOf ("0123456789"))
        {
            const auto levelDb = argument.fromFirstOccurrenceOf (" ", false, false).trim();
            pump->setAudio (true, false, juce::jlimit (-100.0f, 0.0f, levelDb.getFloatValue()));
            return reply (i, "audio level " + levelDb);
        }

        if (word == "audio" && argument.startsWith ("blocks ") && argument.containsAnyOf ("0123456789"))
        {
            const auto samples = argument.fromFirstOccurrenceOf (" ", false, false).getIntValue();

            if (samples >= kMinBlockSize && samples <= kMaxBlockSize)
            {
                pump->blockSize = samples;
                return reply (i, "audio blocks " + juce::String (samples));
            }
        }

        if (word == "audio" && argument.startsWith ("clip ") && argument.containsAnyOf ("0123456789"))
        {
            const auto peakDb = argument.fromFirstOccurrenceOf (" ", false, false).trim();
            pump->pendingClipDb = juce::jlimit (-100.0f, 12.0f, peakDb.getFloatValue());
            return reply (i, "audio clip " + peakDb);
        }

        if (word == "size" && slot.window != nullptr)
        {
            const auto width = argument.upToFirstOccurrenceOf (" ", false, false).getIntValue();
            const auto height = argument.fromFirstOccurrenceOf (" ", false, false).getIntValue();

            if (width > 0 && height > 0)
            {
                if (auto* view = slot.window->getContentComponent())
                    view->setSize (width, height);

                return reply (i, "size " + juce::String (width) + " " + juce::String (height));
            }
        }

        if (word == "close")
        {
            slot.window = nullptr;
            return reply (i, "closed");
        }

        if (word == "open")
        {
            if (slot.window == nullptr && ! openEditor (i))
                reply (i, "unknown open");
            return;
        }

        if (word == "level")
            return reply (i, "level " + juce::String (juce::Decibels::gainToDecibels (slot.outputPeak.load(), -100.0f), 1));

        if (word == "state")
        {
            juce::MemoryBlock state;
            slot.plugin->getStateInformation (state);
            slot.plugin->setStateInformation (state.getData(), (int) state.getSize());
            return reply (i, "state " + juce::String ((int) state.getSize()));
        }

        if (word == "transport" && (argument == "play" || argument == "stop"))
        {
            playHead.playing = argument == "play";
            return reply (i, "transport " + argument);
        }

        reply (i, "unknown " + command);
    }

private:
    static constexpr int kWindowSpacing = 1120;

    static void reply (int instance, const juce::String& line)
    {
        std::cout << (instance > 0 ? "#" + juce::String (instance) + " " : juce::String()) << line << std::endl;
    }

    void fail (const juce::String& message)
    {
        std::cerr << message << std::endl;
        setApplicationReturnValue (1);
        quit();
    }

    // The plug-in's parameters as the host lists them.
    static juce::AudioProcessorParameter* findParameter (const Slot& slot, const juce::String& id)
    {
        return ostrel::host::findPluginParameter (*slot.plugin, id);
    }

    // Gain in dB, switches as 0 or 1; sent as a host sends automation.
    static bool setParameter (Slot& slot, const juce::String& id, const juce::String& value)
    {
        auto* parameter = findParameter (slot, id);

        if (parameter == nullptr || ! value.containsAnyOf ("0123456789"))
            return false;

        const auto normalised = id == "gain_db" ? (value.getFloatValue() + 24.0f) / 48.0f : value.getFloatValue();
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
        return true;
    }

    static juce::String describeParameters (const Slot& slot)
    {
        juce::String text ("params");

        for (const auto* id : { "gain_db", "auto_gain", "bypass" })
        {
            text << " " << id << "=";

            if (const auto* p = findParameter (slot, id))
            {
                const auto value = p->getValue();
                text << (juce::String (id) == "gain_db" ? juce::String (-24.0 + 48.0 * value, 2)
                                                        : juce::String (value >= 0.5f ? "1" : "0"));
            }
        }

        return text;
    }

    juce::String describeEditor (int i) const
    {
        if (i >= (int) slots.size())
            return "editor none";

        const auto& window = slots[(size_t) i]->window;

        if (window == nullptr || window->getContentComponent() == nullptr)
            return "editor none";

        const auto bounds = window->getContentComponent()->getScreenBounds();
        return "editor " + juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
             + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight());
    }

    HostPlayHead playHead;
    juce::Point<int> windowPosition { 40, 40 };
    std::vector<std::unique_ptr<Slot>> slots;
    std::unique_ptr<AudioPump> pump;
};
} // namespace

START_JUCE_APPLICATION (GuiHostApplication)
