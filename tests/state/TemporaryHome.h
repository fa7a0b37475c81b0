#pragma once

// Points HOME at a fresh, empty folder for the lifetime of the object, so
// that the per-user settings file lies there (with XDG_CONFIG_HOME unset:
// HOME/.config); restores both afterwards.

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

        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previousConfigHome = old;

        ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        folder.getFile().createDirectory();
    }

    ~TemporaryHome()
    {
        if (previous)
            ::setenv ("HOME", previous->c_str(), 1);
        else
            ::unsetenv ("HOME");

        if (previousConfigHome)
            ::setenv ("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
    }

    juce::File getFolder() const { return folder.getFile(); }

    // Where the user's settings file lies under this HOME.
    juce::File settingsFile() const
    {
        return getFolder().getChildFile (".config/KESTRANE_AUDIO/OstrelBrisko.xml");
    }

    // Where earlier versions kept it.
    juce::File earlierSettingsFile() const
    {
        return getFolder().getChildFile ("KESTRANE_AUDIO/OstrelBrisko.xml");
    }

private:
    juce::TemporaryFile folder { "home" };
    std::optional<std::string> previous;
    std::optional<std::string> previousConfigHome;

    JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
};
} // namespace ostrel::test
