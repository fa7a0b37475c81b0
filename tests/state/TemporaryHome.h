#pragma once

// Points HOME at a fresh, empty folder for the lifetime of the object, so
// that the per-user settings file lies there; restores HOME afterwards.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ostrel::test
{
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;

        ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        folder.getFile().createDirectory();
    }

    ~TemporaryHome()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    juce::File getFolder() const { return folder.getFile(); }

    // Where the framework puts the user's settings file under this HOME.
    juce::File settingsFile() const
    {
        return getFolder().getChildFile ("KESTRANE_AUDIO").getChildFile ("OstrelBrisko.xml");
    }

private:
    juce::TemporaryFile folder { "home" };
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
} // namespace ostrel::test
