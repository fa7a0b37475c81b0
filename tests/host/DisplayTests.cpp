// The built bundle in a host whose display goes away, or that never had one.
// Render servers, scanners and headless sessions load plug-ins without a
// display, and a desktop's X server can end while a host keeps running. The
// plug-in must still load, process, save and restore, and never take the host
// down with it: a host process that ends in the middle of one of these tests
// (Xlib's default reaction to a lost connection is to end the process) fails
// it.
//
// The case with an X server at the default display number runs only inside
// a private mount and network namespace (tests/host/run-with-private-x.sh),
// where display :0 is the test's own.

#include "HostHarness.h"
#include "../support/BuiltBundle.h"
#include "../support/XvfbProcess.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace
{
using namespace ostrel::host;
using namespace ostrel::test;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// One instance as a host holds it: loaded, prepared, playing a tone through
// +6 dB of gain.
class Instance
{
public:
    Instance()
    {
        juce::String error;
        plugin = createInstance (builtBundle(), kRate, kBlock, error);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << "the plug-in did not load: " << error;
            return;
        }

        findParameter (*plugin, kGainParamId)->setValueNotifyingHost ((6.0f + 24.0f) / 48.0f);
        plugin->prepareToPlay (kRate, kBlock);
    }

    ~Instance()
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    bool loaded() const { return plugin != nullptr; }

    // Plays for a while; the output is the input 6 dB louder once the gain
    // has settled.
    void play (double seconds)
    {
        for (int b = 0; b < (int) (seconds * kRate / kBlock); ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample (ch, i, 0.1f * std::sin ((float) (position + i) * 0.05f));

            plugin->processBlock (buffer, midi);
            position += kBlock;
        }

        const auto expected = 0.1f * juce::Decibels::decibelsToGain (6.0f);
        EXPECT_NEAR (buffer.getMagnitude (0, 0, kBlock), expected, 0.002f);
    }

    // The state saved and loaded back, as a host saves and reopens a project.
    void saveAndRestore()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        ASSERT_GT (state.getSize(), 100u);

        findParameter (*plugin, kGainParamId)->setValueNotifyingHost (0.5f);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (findParameter (*plugin, kGainParamId)->getValue(), 30.0f / 48.0f, 1.0e-4f);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;

private:
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
    int position = 0;
};

// Gives the plug-in's own message thread time to notice what happened to its
// display, while the audio goes on.
void keepPlaying (Instance& instance, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (std::chrono::steady_clock::now() < end)
    {
        instance.play (0.05);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }
}

// Windows at the top of the display's tree. A fresh server has none; the
// framework makes one (its message window) as soon as it connects.
int topLevelWindows (const std::string& display)
{
    auto* connection = XOpenDisplay (display.c_str());

    if (connection == nullptr)
        return -1;

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree (connection, DefaultRootWindow (connection), &root, &parent, &children, &count);

    if (children != nullptr)
        XFree (children);

    XCloseDisplay (connection);
    return (int) count;
}

// The X extension libraries stay loaded to the end of the program, as in a
// host, so that a leak checker can name what a lost connection leaves behind
// (tests/sanitizers/lsan.supp) instead of an unloaded module.
const bool extensionsKept = []
{
    for (const auto* name : { "libXext.so.6", "libXrandr.so.2" })
        dlopen (name, RTLD_NOW | RTLD_NODELETE);
    return true;
}();

void step (const std::string& text)
{
    std::cout << text << std::endl;
}

//==============================================================================
struct LostDisplayCase
{
    const char* name;
    bool editorAskedFor;  // the host asked for the editor before the server ended
};

class LostDisplay : public testing::TestWithParam<LostDisplayCase>
{
};

TEST_P (LostDisplay, TheHostKeepsRunningWhenTheXServerEnds)
{
    const ostrel::test::TemporaryHome home;
    ASSERT_TRUE (extensionsKept);
    ostrel::test::XvfbProcess xvfb;
    ASSERT_TRUE (xvfb.start());
    setenv ("DISPLAY", xvfb.display().c_str(), 1);

    {
        Instance instance;
        ASSERT_TRUE (instance.loaded());
        instance.play (0.2);

        if (GetParam().editorAskedFor)
            EXPECT_TRUE (instance.plugin->hasEditor());

        keepPlaying (instance, 0.3);
        EXPECT_GT (topLevelWindows (xvfb.display()), 0) << "the plug-in did not connect to the display";

        // A host that ends after one of these lines was brought down by it.
        step ("the X server ends");
        xvfb.stop();
        keepPlaying (instance, 1.5);

        step ("the loaded instance saves and restores");
        instance.saveAndRestore();
        instance.play (0.2);

        step ("a new instance loads");
        Instance another;
        ASSERT_TRUE (another.loaded());
        another.play (0.2);
        another.saveAndRestore();

        step ("the host asks for the editor");
        EXPECT_TRUE (instance.plugin->hasEditor());
        EXPECT_TRUE (another.plugin->hasEditor());
        keepPlaying (another, 0.3);
        step ("the instances close");
    }

    step ("both instances closed; the host is still running");
}

INSTANTIATE_TEST_SUITE_P (Cases, LostDisplay,
                          testing::Values (LostDisplayCase { "PluginLoadedOnly", false },
                                           LostDisplayCase { "EditorAskedForBefore", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A host started without DISPLAY (a render server, a scanner, a headless
// session) never meant to use a display. An X server may still be running at
// the default display number; the plug-in must not connect to it, or the end
// of that server (a session logging out) would end the host.
TEST (NoDisplay, AnXServerAtTheDefaultNumberIsLeftAlone)
{
    if (std::getenv ("OSTREL_TEST_PRIVATE_X") == nullptr)
        GTEST_SKIP() << "needs a private display :0 (run through run-with-private-x.sh)";

    const ostrel::test::TemporaryHome home;

    ostrel::test::XvfbOptions atZero;
    atZero.displayNumber = 0;
    atZero.noLock = true;  // the lock file is in the machine's /tmp, shared with its own :0
    ostrel::test::XvfbProcess xvfb;
    ASSERT_TRUE (xvfb.start (atZero));
    ASSERT_EQ (xvfb.display(), ":0");
    unsetenv ("DISPLAY");
    unsetenv ("WAYLAND_DISPLAY");

    {
        Instance instance;
        ASSERT_TRUE (instance.loaded());
        instance.play (0.2);
        EXPECT_TRUE (instance.plugin->hasEditor());
        keepPlaying (instance, 0.5);
        instance.saveAndRestore();

        EXPECT_EQ (topLevelWindows (":0"), 0) << "the plug-in connected to a display nobody named";

        step ("the X server at :0 ends");
        xvfb.stop();
        keepPlaying (instance, 1.0);
        instance.saveAndRestore();
    }

    step ("the instance closed; the host is still running");
}
} // namespace
