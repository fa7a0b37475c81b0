// The built modules loaded, used and unloaded again and again in one host
// process, as a host does when its user adds and removes the plug-in or
// rescans: loaded through the framework's VST3 and LV2 hosting (the module's
// own entry points), audio processed, the editor opened in a window on a
// screen of the test's own (tests/editor/EditorTestMain.cpp starts it, with a
// fresh home folder) and closed, the instance deleted, which unloads the
// module. After every unload the module's file is no longer mapped, no process
// of the web view is left, and the host's threads and open files are back
// where they were after the first cycle (which loads what the host keeps:
// system libraries, the host's own window-system connection). The program ends
// normally afterwards: nothing of the module runs at the process's exit.

#include "HostHarness.h"
#include "../support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

constexpr int kCycles = 20;
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr float kInputLevel = 0.1f;
constexpr float kGainDb = 6.0f;

// Whether a file is mapped into this process.
bool isMapped (const juce::File& file)
{
    std::ifstream maps ("/proc/self/maps");
    const auto path = file.getFullPathName().toStdString();

    for (std::string line; std::getline (maps, line);)
        if (line.size() >= path.size() && line.compare (line.size() - path.size(), path.size(), path) == 0)
            return true;

    return false;
}

int entriesIn (const char* folder)
{
    auto count = 0;

    if (auto* dir = opendir (folder))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

int threads() { return entriesIn ("/proc/self/task"); }

// The names of this process's threads, for the report.
juce::String threadNames()
{
    juce::StringArray names;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());

    names.sort (false);
    return names.joinIntoString (", ");
}
int openFiles() { return entriesIn ("/proc/self/fd"); }

// Processes whose parent is this one, but the X server the test started: the
// web view's helper while an editor is open.
int childProcesses()
{
    auto count = 0;
    const auto self = std::to_string (getpid());

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        std::ifstream stat (entry.getChildFile ("stat").getFullPathName().toStdString());
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        const auto start = text.find ('('), end = text.rfind (')');

        if (start == std::string::npos || end == std::string::npos || text.substr (start + 1, end - start - 1) == "Xvfb")
            continue;

        // After the name: state, then the parent's process ID.
        const auto fields = juce::StringArray::fromTokens (juce::String (text.substr (end + 2)), " ", "");

        if (fields.size() > 1 && fields[1] == juce::String (self) && fields[0] != "Z")
            ++count;
    }

    return count;
}

// Plays a tone through the plug-in; returns the output's peak.
float play (juce::AudioPluginInstance& plugin, int blocks)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample (ch, i, kInputLevel * std::sin (0.05f * (float) (b * kBlock + i)));

        plugin.processBlock (buffer, midi);
    }

    return buffer.getMagnitude (0, 0, kBlock);
}

// A count that is above its limit for a moment (a thread just ending) gets a
// few seconds to come back under it.
int settled (int (*count)(), int limit)
{
    const auto until = juce::Time::getMillisecondCounter() + 3000;
    auto now = count();

    while (now > limit && juce::Time::getMillisecondCounter() < until)
    {
        pumpMessages (50);
        now = count();
    }

    return now;
}

struct Snapshot
{
    int threads = 0, openFiles = 0, children = 0;
    bool mapped = false;
};

struct UnloadCase
{
    const char* name;
    const char* bundle;  // the module binary; the bundle is found from it
    bool lv2;
};

void PrintTo (const UnloadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModuleUnload : public testing::TestWithParam<UnloadCase>
{
protected:
    juce::File module() const { return juce::File (GetParam().bundle); }

    juce::File bundle() const
    {
        const auto binary = module();
        return GetParam().lv2 ? binary.getParentDirectory()
                              : binary.getParentDirectory().getParentDirectory().getParentDirectory();
    }

    // One host session: load, play, open and close the editor, unload.
    void cycle (int number)
    {
        juce::String error;
        auto plugin = createInstance (bundle(), kRate, kBlock, error);
        ASSERT_NE (plugin, nullptr) << "cycle " << number << ": " << error;
        EXPECT_TRUE (isMapped (module())) << "cycle " << number << ": the module is not mapped while loaded";

        auto* gain = findPluginParameter (*plugin, "gain_db");
        ASSERT_NE (gain, nullptr);
        gain->setValueNotifyingHost ((kGainDb + 24.0f) / 48.0f);
        plugin->prepareToPlay (kRate, kBlock);
        EXPECT_NEAR (play (*plugin, 20), kInputLevel * juce::Decibels::decibelsToGain (kGainDb), 0.002f)
            << "cycle " << number;

        {
            auto* editor = plugin->createEditorIfNeeded();
            ASSERT_NE (editor, nullptr) << "cycle " << number;
            juce::DocumentWindow window ("unload cycle", juce::Colours::black, 0, true);
            window.setContentOwned (editor, true);
            window.setTopLeftPosition (20, 20);
            window.setVisible (true);

            // The editor's web view starts its helper process; audio goes on
            // while the window is open.
            const auto until = juce::Time::getMillisecondCounter() + 10000;
            auto helperSeen = false;

            while (juce::Time::getMillisecondCounter() < until && ! helperSeen)
            {
                pumpMessages (50);
                play (*plugin, 5);
                helperSeen = childProcesses() > 0;
            }

            EXPECT_TRUE (helperSeen) << "cycle " << number << ": the editor started no web view";
            pumpMessages (300);
            window.clearContentComponent();
        }

        pumpMessages (100);
        EXPECT_NEAR (play (*plugin, 5), kInputLevel * juce::Decibels::decibelsToGain (kGainDb), 0.002f)
            << "cycle " << number << ": after the editor closed";
        plugin->releaseResources();
        plugin = nullptr;
        pumpMessages (100);
    }

    static Snapshot snapshot (const juce::File& module)
    {
        // The web view's helper is reaped within a few seconds of the close.
        const auto until = juce::Time::getMillisecondCounter() + 5000;

        while (childProcesses() > 0 && juce::Time::getMillisecondCounter() < until)
            pumpMessages (50);

        return { threads(), openFiles(), childProcesses(), isMapped (module) };
    }
};

TEST_P (ModuleUnload, TwentyCyclesOfLoadUseAndUnloadLeaveNothingBehind)
{
    ASSERT_FALSE (isMapped (module())) << "the module is loaded before the test loads it";
    Snapshot first;

    for (int n = 1; n <= kCycles; ++n)
    {
        cycle (n);

        if (HasFatalFailure())
            return;

        const auto now = snapshot (module());
        std::cout << "cycle " << n << ": threads " << now.threads << " (" << threadNames() << "), open files " << now.openFiles
                  << ", child processes " << now.children << ", module " << (now.mapped ? "mapped" : "unmapped")
                  << std::endl;

       #if JUCE_DEBUG
        // Not in a debug build (the Debug tier runs these cycles for the
        // framework's checks): there the framework's per-thread system Random,
        // which the web view uses to name its helper, carries a leak detector,
        // so its destructor is registered for the thread that first used it,
        // the host's message thread, and the C library keeps a module with
        // such destructors mapped until that thread ends. Released builds hold
        // nothing of the kind; the release run checks the unmapping.
       #else
        EXPECT_FALSE (now.mapped) << "cycle " << n << ": the module is still mapped after its unload";
       #endif
        EXPECT_EQ (now.children, 0) << "cycle " << n << ": a process of the web view is left";

        if (n == 1)
        {
            first = now;
            continue;
        }

        EXPECT_LE (settled (threads, first.threads), first.threads) << "cycle " << n << ": threads grew";
        EXPECT_LE (settled (openFiles, first.openFiles), first.openFiles) << "cycle " << n << ": open files grew";
    }

    // The program's exit (the framework's own shutdown, static destructors)
    // follows with no module loaded: a crash there fails the test.
}

INSTANTIATE_TEST_SUITE_P (Modules, ModuleUnload,
                          testing::Values (UnloadCase { "VST3", OSTREL_VST3_BINARY, false },
                                           UnloadCase { "LV2", OSTREL_LV2_BINARY, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
