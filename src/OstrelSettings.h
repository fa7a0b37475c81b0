#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// The per-user settings shared by every instance: whether the first-run setup
// was completed and the last editor window size. Message thread only.
//
// Both files (the user's, read and written, and the all-users one, read only
// as a fallback) are loaded at the first use and never re-read; every write
// is saved at once when it changed something.
class OstrelSettings
{
public:
    OstrelSettings();
    ~OstrelSettings();

    // True when the key is absent from both files or the settings cannot be read.
    bool isFirstLaunch();
    void markFirstLaunchDone();
    void resetFirstLaunch();

    struct WindowSize
    {
        int width = 0;  // pixels; 0 when nothing is stored
        int height = 0;
    };

    WindowSize loadWindowSize();
    // Stores nothing unless both sizes are positive.
    void saveWindowSize (int width, int height);

    static juce::PropertiesFile::Options makeOptions();

    static constexpr const char* kIsFirstLaunchKey = "isFirstLaunch";
    static constexpr const char* kWindowWidthKey = "windowWidth";
    static constexpr const char* kWindowHeightKey = "windowHeight";

private:
    // The user's in-memory set (with the all-users set as its fallback), or
    // nullptr when it cannot be obtained.
    juce::PropertiesFile* getUserSettings();
    // The stored text, from the user's file or else the all-users file.
    std::optional<juce::String> readStoredText (const char* key);

    juce::ApplicationProperties appProperties;

    JUCE_DECLARE_NON_COPYABLE (OstrelSettings)
};

namespace ostrel
{
// A stored number as the settings and the state chunk read it: leading white
// space, an optional sign, then decimal digits up to the first non-digit; no
// digits read as 0. Values beyond the int range saturate.
int readDecimalInt (const juce::String& text) noexcept;
} // namespace ostrel
