// The built bundle in a host that has no display at all, as on a render
// server or in a plug-in scanner: asking for the editor builds it (the
// framework's VST3 hosting creates the view to answer hasEditor), and the
// host must carry on processing, saving and loading as if nothing happened.

#include "HostHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <unistd.h>

namespace
{
// Before the framework can look for a display.
const bool noDisplay = []
{
    unsetenv ("DISPLAY");
    unsetenv ("WAYLAND_DISPLAY");
    return true;
}();

// Processes whose parent is this one (the web view's helpers would be).
int countChildProcesses()
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 1 && fields[1].getIntValue() == (int) getpid())
            ++count;
    }
    return count;
}

juce::File bundle()
{
    return juce::File (OSTREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

TEST (HeadlessHost, AskingForTheEditorLeavesTheHostRunning)
{
    ASSERT_TRUE (noDisplay);
    ASSERT_EQ (std::getenv ("DISPLAY"), nullptr);

    juce::String error;
    auto plugin = ostrel::host::createInstance (bundle(), 48000.0, 256, error);
    ASSERT_NE (plugin, nullptr) << error;

    // Each call builds and destroys an editor inside the plug-in.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (plugin->hasEditor());

    // Without a window on screen the web view's helpers were never started.
    EXPECT_EQ (countChildProcesses(), 0);

    // The host is alive and the plug-in still does its work.
    plugin->prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin ((float) (block * 256 + i) * 0.05f));
        plugin->processBlock (buffer, midi);
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    plugin->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_TRUE (plugin->hasEditor());
    plugin->releaseResources();
}
} // namespace
