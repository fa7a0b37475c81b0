#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The per-user settings shared by every instance: whether the first-run setup
// was completed and the last editor window size. Message thread only.
class OstrelSettings
{
public:
    OstrelSettings();
    ~OstrelSettings();

    bool isFirstLaunch();
    void markFirstLaunchDone();
    void resetFirstLaunch();

    struct WindowSize
    {
        int width = 0;
        int height = 0;
    };

    WindowSize loadWindowSize();
    void saveWindowSize (int width, int height);

    static juce::PropertiesFile::Options makeOptions();

private:
    juce::ApplicationProperties appProperties;

    JUCE_DECLARE_NON_COPYABLE (OstrelSettings)
};
