// ostrel-gui-host: a small VST3 host with a window. It loads a bundle through
// the framework's VST3 hosting, opens the plug-in's editor in a window of its
// own, runs audio through the plug-in in real time and answers commands on
// standard input, one line each, so that a script can drive it while a person
// (or xdotool) uses the window.
//
//   ostrel-gui-host <bundle.vst3> [--at X,Y] [--set <id>=<value>]...
//
// --set changes a parameter before the window opens, as a loaded project
// would; <id> is gain_db (value in dB), auto_gain or bypass (0 or 1).
//
// Commands and their replies on standard output:
//   params                 params gain_db=<dB, 2 decimals> auto_gain=<0|1> bypass=<0|1>
//   set <id> <value>       set <id> <value>  (host automation, as --set)
//   editor                 editor <x> <y> <width> <height>   (the plug-in view on screen)
//   audio on|off           audio on|off      (a 1 kHz sine at -40 dBFS, stereo, in real time)
//   audio sweep            audio sweep       (the sine swinging between -36 and -12 dBFS every
//                                            two seconds, so that a meter keeps moving)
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

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 480; // 10 ms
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

// Calls processBlock every 10 ms while audio is on; does nothing while off, as
// a host does when its audio device stops (the thread sleeps until audio is
// switched on: a measurement of the editor's cost sees no host clock ticking).
class AudioPump final : public juce::Thread
{
public:
    AudioPump (juce::AudioPluginInstance& p, HostPlayHead& h)
        : juce::Thread ("ostrel-gui-host audio"), plugin (p), playHead (h)
    {
        buffer.setSize (2, kBlockSize);
    }

    ~AudioPump() override { stopThread (2000); }

    void run() override
    {
        const auto blockMs = 1000.0 * kBlockSize / kSampleRate;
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

            auto levelDb = kSineLevelDb;

            if (sweep.load())
            {
                sweepPhase = std::fmod (sweepPhase + kBlockSize / (kSampleRate * kSweepPeriodSeconds), 1.0);
                const auto swing = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * sweepPhase);
                levelDb = kSweepLowDb + (kSweepHighDb - kSweepLowDb) * swing;
            }

            const auto amplitude = juce::Decibels::decibelsToGain (levelDb);

            for (int i = 0; i < kBlockSize; ++i)
            {
                const auto sample = (float) (amplitude * std::sin (phase));
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * 1000.0 / kSampleRate,
                                   juce::MathConstants<double>::twoPi);
            }

            plugin.processBlock (buffer, midi);
            outputPeak = buffer.getMagnitude (0, kBlockSize);

            if (playHead.playing.load())
                playHead.samplePosition += kBlockSize;

            next += blockMs;
            const auto untilNext = next - juce::Time::getMillisecondCounterHiRes();

            if (untilNext > 0)
                juce::Thread::sleep ((int) untilNext);
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

    void setAudio (bool on, bool sweeping)
    {
        sweep = sweeping;
        audioOn = on;
        notify();
    }

    std::atomic<bool> audioOn { false };
    std::atomic<bool> sweep { false };
    std::atomic<float> outputPeak { 0.0f };

private:
    juce::AudioPluginInstance& plugin;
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

void reply (const juce::String& line)
{
    std::cout << line << std::endl;
}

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
            return fail ("usage: ostrel-gui-host <bundle.vst3> [--at X,Y] [--set <id>=<value>]...");

        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
        juce::Point<int> position { 40, 40 };

        if (const auto at = args.indexOf ("--at"); at > 0 && at + 1 < args.size())
            position = { args[at + 1].upToFirstOccurrenceOf (",", false, false).getIntValue(),
                         args[at + 1].fromFirstOccurrenceOf (",", false, false).getIntValue() };

        juce::String error;
        plugin = ostrel::host::createInstance (bundle, kSampleRate, kBlockSize, error);

        if (plugin == nullptr)
            return fail ("ostrel-gui-host: " + error);

        plugin->setPlayHead (&playHead);
        plugin->prepareToPlay (kSampleRate, kBlockSize);

        for (int i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "--set" && ! setParameter (args[i + 1].upToFirstOccurrenceOf ("=", false, false),
                                                      args[i + 1].fromFirstOccurrenceOf ("=", false, false)))
                return fail ("ostrel-gui-host: cannot set " + args[i + 1]);

        windowPosition = position;

        if (! openEditor())
            return fail ("ostrel-gui-host: the plug-in has no editor");

        pump = std::make_unique<AudioPump> (*plugin, playHead);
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

    // A new editor in a new window; "ready" once it is on screen.
    bool openEditor()
    {
        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
            return false;

        window = std::make_unique<HostWindow> (editor);
        window->setTopLeftPosition (windowPosition);
        window->setVisible (true);

        juce::Timer::callAfterDelay (200, [this] { reply ("ready " + describeEditor()); });
        return true;
    }

    void shutdown() override
    {
        pump = nullptr;
        window = nullptr;

        if (plugin != nullptr)
            plugin->releaseResources();

        plugin = nullptr;
    }

    void handleCommand (const juce::String& command)
    {
        const auto word = command.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = command.fromFirstOccurrenceOf (" ", false, false).trim();

        if (word == "quit")
            return quit();

        if (plugin == nullptr)
            return;

        if (word == "params")
            return reply (describeParameters());

        if (word == "editor")
            return reply (describeEditor());

        if (word == "set")
        {
            const auto id = argument.upToFirstOccurrenceOf (" ", false, false);
            const auto value = argument.fromFirstOccurrenceOf (" ", false, false).trim();
            return reply (setParameter (id, value) ? "set " + id + " " + value : "unknown " + command);
        }

        if (word == "audio" && (argument == "on" || argument == "off" || argument == "sweep"))
        {
            pump->setAudio (argument != "off", argument == "sweep");
            return reply ("audio " + argument);
        }

        if (word == "close")
        {
            window = nullptr;
            return reply ("closed");
        }

        if (word == "open")
        {
            if (window == nullptr && ! openEditor())
                reply ("unknown open");
            return;
        }

        if (word == "level")
            return reply ("level " + juce::String (juce::Decibels::gainToDecibels (pump->outputPeak.load(), -100.0f), 1));

        if (word == "state")
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            return reply ("state " + juce::String ((int) state.getSize()));
        }

        if (word == "transport" && (argument == "play" || argument == "stop"))
        {
            playHead.playing = argument == "play";
            return reply ("transport " + argument);
        }

        reply ("unknown " + command);
    }

private:
    void fail (const juce::String& message)
    {
        std::cerr << message << std::endl;
        setApplicationReturnValue (1);
        quit();
    }

    // The plug-in's parameters as the host lists them, by the names it shows.
    juce::AudioProcessorParameter* findParameter (const juce::String& id) const
    {
        const auto name = id == "gain_db" ? "Gain" : id == "auto_gain" ? "Auto Gain" : id == "bypass" ? "Bypass" : "";

        for (auto* p : plugin->getParameters())
            if (p->getName (64) == name)
                return p;

        return nullptr;
    }

    // Gain in dB, switches as 0 or 1; sent as a host sends automation.
    bool setParameter (const juce::String& id, const juce::String& value)
    {
        auto* parameter = findParameter (id);

        if (parameter == nullptr || ! value.containsAnyOf ("0123456789"))
            return false;

        const auto normalised = id == "gain_db" ? (value.getFloatValue() + 24.0f) / 48.0f : value.getFloatValue();
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
        return true;
    }

    juce::String describeParameters() const
    {
        juce::String text ("params");

        for (const auto* id : { "gain_db", "auto_gain", "bypass" })
        {
            text << " " << id << "=";

            if (const auto* p = findParameter (id))
            {
                const auto value = p->getValue();
                text << (juce::String (id) == "gain_db" ? juce::String (-24.0 + 48.0 * value, 2)
                                                        : juce::String (value >= 0.5f ? "1" : "0"));
            }
        }

        return text;
    }

    juce::String describeEditor() const
    {
        if (window == nullptr || window->getContentComponent() == nullptr)
            return "editor none";

        const auto bounds = window->getContentComponent()->getScreenBounds();
        return "editor " + juce::String (bounds.getX()) + " " + juce::String (bounds.getY()) + " "
             + juce::String (bounds.getWidth()) + " " + juce::String (bounds.getHeight());
    }

    HostPlayHead playHead;
    juce::Point<int> windowPosition;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<AudioPump> pump;
};
} // namespace

START_JUCE_APPLICATION (GuiHostApplication)
