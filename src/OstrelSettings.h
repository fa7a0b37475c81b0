#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

// The per-user settings shared by every instance: whether the first-run setup
// was completed and the last editor window size. Message thread only.
//
// Both files (the user's, read and written, and the all-users one, read only
// as a fallback) are loaded at the first use and never re-read; every write
// is saved at once when it changed something.
//
// On Linux the user's file lies under the XDG configuration folder,
// $XDG_CONFIG_HOME/KESTRANE_AUDIO/OstrelBrisko.xml (~/.config when the
// variable is unset or not an absolute path), beside the web view's data.
// Earlier versions kept it in ~/KESTRANE_AUDIO: at the first use such a file
// is moved over, unless the new place already has one (see
// findUserSettingsFile). On macOS and Windows the framework places it.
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

    // Where the user's file belongs on this system (it may not exist yet).
    static juce::File userSettingsFile();
    // Linux: where earlier versions kept it, ~/KESTRANE_AUDIO/OstrelBrisko.xml.
    static juce::File earlierUserSettingsFile();

    // The user's file to read and write. On Linux, a file left at the earlier
    // place is moved to userSettingsFile() first, when nothing is there yet:
    // without replacing a file that another instance moved or wrote there at
    // the same moment, and without leaving a copy behind. The earlier folder
    // goes when the move left it empty. A move that cannot be made (a
    // read-only folder, a full disk, a file in the way) leaves the earlier
    // file where it was, and that file is used.
    static juce::File findUserSettingsFile();

    static constexpr const char* kIsFirstLaunchKey = "isFirstLaunch";
    static constexpr const char* kWindowWidthKey = "windowWidth";
    static constexpr const char* kWindowHeightKey = "windowHeight";

private:
    // The user's in-memory set (with the all-users set as its fallback), or
    // nullptr when it cannot be obtained.
    juce::PropertiesFile* getUserSettings();
    // The stored text, from the user's file or else the all-users file.
    std::optional<juce::String> readStoredText (const char* key);

    // The user's set and the all-users set (its fallback); created and
    // loaded at the first use.
    std::unique_ptr<juce::PropertiesFile> userSettings;
    std::unique_ptr<juce::PropertiesFile> allUsersSettings;

    JUCE_DECLARE_NON_COPYABLE (OstrelSettings)
};

namespace ostrel
{
// The user's configuration folder: on Linux $XDG_CONFIG_HOME, or ~/.config
// when that is unset, empty or not an absolute path (the XDG Base Directory
// rule); elsewhere the framework's application data folder.
juce::File userConfigFolder();

// A stored number as the settings and the state chunk read it: leading white
// space, an optional sign, then decimal digits up to the first non-digit; no
// digits read as 0. Values beyond the int range saturate.
int readDecimalInt (const juce::String& text) noexcept;
} // namespace ostrel
